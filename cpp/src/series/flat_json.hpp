#pragma once
// A flat JSON object of strings, numbers, truth values and arrays of numbers:
// the data-only state format of the series engine's detectors.

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavori::series::json {

using Value = std::variant<std::string, double, bool, std::vector<double>>;
using Object = std::map<std::string, Value>;

// Keys in the map's order; numbers in their shortest exact form.
std::string write(const Object& object);

// Throws std::invalid_argument (message prefixed by `what`) for text that is
// not one such object.
Object read(std::string_view text, const std::string& what);

// The entry `key` of type T; throws std::invalid_argument (prefixed by `what`)
// when it is missing or of another type.
template <class T>
const T& get(const Object& object, const std::string& key, const std::string& what);

}  // namespace tavori::series::json

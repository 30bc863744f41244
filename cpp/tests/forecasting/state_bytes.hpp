#pragma once
// Saved model states in the tests: the fixtures hold them as hex text.

#include <string>
#include <string_view>

namespace tavori::forecasting::testing {

// The bytes a hex string spells, two digits a byte.
inline std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

}  // namespace tavori::forecasting::testing

#pragma once
// Byte writer and checked reader of the models' serialised state: fixed-width
// little-endian fields, length-prefixed sequences.  The reader refuses
// truncated input and lengths that cannot fit in what is left.

#include <cstdint>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tavori/forecasting/model.hpp"

namespace tavori::forecasting {

class Model::Writer {
 public:
  template <typename T>
  void put(T value) {
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>);
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    out_.append(raw, sizeof(T));
  }
  void put(bool value) { put<std::uint8_t>(value ? 1 : 0); }
  template <typename Seq>
  void put_seq(const Seq& values) {
    put<std::uint64_t>(values.size());
    for (const auto& v : values) put(v);
  }
  void put_string(std::string_view s) {
    put<std::uint64_t>(s.size());
    out_.append(s);
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

class Model::Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  template <typename T>
  T get() {
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>);
    need(sizeof(T));
    T value;
    std::memcpy(&value, in_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return value;
  }
  bool get_bool() {
    const auto b = get<std::uint8_t>();
    if (b > 1) fail("bad flag");
    return b == 1;
  }
  template <typename T>
  std::vector<T> get_vector() {
    const auto n = count(sizeof(T));
    std::vector<T> out(n);
    for (auto& v : out) v = get<T>();
    return out;
  }
  template <typename T>
  std::deque<T> get_deque() {
    const auto n = count(sizeof(T));
    std::deque<T> out;
    for (std::uint64_t i = 0; i < n; ++i) out.push_back(get<T>());
    return out;
  }
  std::string get_string() {
    const auto n = count(1);
    std::string s(in_.substr(pos_, n));
    pos_ += n;
    return s;
  }
  bool at_end() const { return pos_ == in_.size(); }
  // Format version of the state being read: fields added in a later version
  // are read only from states of that version on.
  std::uint32_t version() const { return version_; }
  void set_version(std::uint32_t version) { version_ = version; }
  [[noreturn]] static void fail(const std::string& what) {
    throw std::invalid_argument("forecasting model state: " + what);
  }

 private:
  void need(std::size_t n) const {
    if (in_.size() - pos_ < n) fail("truncated");
  }
  std::uint64_t count(std::size_t item_size) {
    const auto n = get<std::uint64_t>();
    if (n > (in_.size() - pos_) / item_size) fail("length out of range");
    return n;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::uint32_t version_ = 0;
};

}  // namespace tavori::forecasting

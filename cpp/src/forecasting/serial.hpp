#pragma once
// Byte writer and checked reader of the models' serialised state: fixed-width
// little-endian fields, length-prefixed sequences.  The reader refuses
// truncated input and lengths that cannot fit in what is left.
//
// Layout: magic, format version, the shared part (settings, clock, history,
// error and forecast records), the model kind's own part (write_fit /
// read_fit) and, from version 3 on, a CRC-32 of all the bytes before it.
//
// Versions: 1 the first; 2 added the BATS and ARIMAX settings and the
// exogenous training rows; 3 added the checksum, the retained history and
// re-estimation schedule, and the spacings behind the time grid; 4 added the
// seasonal part of the ARIMA model; 5 added the Holt-Winters damping and the
// automatic model's held-back choice (its history, chosen member and
// held-back errors); 6 the schedule of full estimations beside that of
// re-estimations; 7 the automatic model's running held-back errors and
// the ARIMA model's logarithmic scale; 8 the one-step errors relative to
// their forecasts (the error record behind bounds that scale with the
// level).  States are
// always written at kStateVersion; every older version still reads.  A model
// kind that adds fields to its own part writes them always and reads them
// only when r.version() is at least the version that added them (bump
// kStateVersion for fields added after version 3), giving them defaults for
// older states:
//
//   w.put(extra_);                                    // write_fit
//   extra_ = r.version() >= 3 ? r.get<double>() : 0;  // read_fit

#include <array>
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

// Format version of the states written now (see above).
inline constexpr std::uint32_t kStateVersion = 8;

// CRC-32 (IEEE 802.3, reflected, as zlib computes it).
inline std::uint32_t crc32(std::string_view bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : bytes) crc = table[(crc ^ static_cast<std::uint8_t>(ch)) & 0xFFu] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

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
  // Reads `in` (checksum already checked and cut off), written at `version`.
  Reader(std::string_view in, std::uint32_t version) : in_(in), version_(version) {}

  // Format version of the state being read.
  std::uint32_t version() const { return version_; }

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
  std::uint32_t version_;
  std::size_t pos_ = 0;
};

}  // namespace tavori::forecasting

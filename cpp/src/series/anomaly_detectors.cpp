/*
 * Judges a stream of timed values against the confidence bounds of a forecasting model. The
 * bounded detector flags a value that lies outside the bounds, while the windowed one passes each
 * value to a bounded detector inside it and counts the recent results. The model learns from the
 * same calls, so the order in which values arrive shapes later answers. Both detectors save to
 * JSON with the model bytes as base64, and loading goes through the constructors so that their
 * range checks run again.
 */
#include "tavori/series/anomaly_detectors.hpp"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "flat_json.hpp"

namespace tavori::series {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBounded = "bounded anomaly detector state";
constexpr std::string_view kWindowed = "windowed anomaly detector state";

// Runs in the member initialiser, so a null model is refused before the constructor body or a
// method can use it.
std::unique_ptr<forecasting::Model> checked(std::unique_ptr<forecasting::Model> model) {
  if (!model) throw std::invalid_argument("an anomaly detector needs a forecasting model");
  return model;
}

std::string number_text(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  json::Object o{{"v", v}};
  // Borrows the JSON writer's number format: {"v": 0.95} has 11 characters, and dropping the 6
  // before the number and the closing brace leaves 0.95. This depends on the writer putting one
  // space after the colon.
  const std::string s = json::write(o);
  return s.substr(6, s.size() - 7);
}

std::unique_ptr<forecasting::Model> model_from(const json::Object& o, const std::string& what) {
  const std::string bytes = base64_decode(json::get<std::string>(o, "model", what));
  try {
    return forecasting::Model::deserialize(bytes);
  } catch (const std::invalid_argument& e) {
    // The prefix tells the caller which kind of detector state held the broken model.
    throw std::invalid_argument(what + ": " + e.what());
  }
}

std::int64_t whole(const json::Object& o, const std::string& key, const std::string& what) {
  const double v = json::get<double>(o, key, what);
  // NaN fails the floor comparison and an infinity fails the size test. The limit lies below 2^53,
  // where a double still holds integers exactly, so the cast below is well defined.
  if (v != std::floor(v) || std::abs(v) > 9.0e15) throw std::invalid_argument(what + ": " + key + " must be a whole number");
  return static_cast<std::int64_t>(v);
}

void expect_kind(const json::Object& o, const std::string& kind, const std::string& what) {
  const std::string& got = json::get<std::string>(o, "detector", what);
  // State of the other detector stops here with a clear message instead of failing later on a key
  // it lacks.
  if (got != kind) throw std::invalid_argument(what + ": detector is '" + got + "', expected '" + kind + "'");
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts to unsigned char keep bytes of 128 and above from being sign-extended and spilling
    // ones into the higher bits.
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One or two bytes may be left. A single byte 77 gives n = 0x4D0000, whose top two digits are 19
  // and 16, so the text is TQ==.
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) throw std::invalid_argument("base64 text must come in groups of four characters");
  auto digit = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding counts only in the last group; an = anywhere else reaches digit() and is refused. In
    // AB=C the pad is 1, so position 2 is still decoded and its = throws.
    const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    unsigned n = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      const int d = (k >= 4 - pad) ? 0 : digit(c);
      if (d < 0) throw std::invalid_argument("base64 text holds a character outside the alphabet");
      n = (n << 6) | static_cast<unsigned>(d);
    }
    out += static_cast<char>((n >> 16) & 255);
    // Each = stands for one byte that was not there: TQ== has pad 2 and yields one byte.
    if (pad < 2) out += static_cast<char>((n >> 8) & 255);
    if (pad < 1) out += static_cast<char>(n & 255);
  }
  return out;
}

BoundedAnomalyDetector::BoundedAnomalyDetector(std::unique_ptr<forecasting::Model> model, double confidence,
                                               bool learn_anomalies)
    : model_(checked(std::move(model))), confidence_(confidence), learn_anomalies_(learn_anomalies) {
  // Written as a negation so that NaN, for which both comparisons are false, is refused too.
  if (!(confidence > 0.0 && confidence < 1.0)) {
    throw std::invalid_argument("confidence must lie in (0, 1), got " + number_text(confidence));
  }
}

// NaN is reported as an anomaly and never reaches the model. Until the model is initialised, other
// values are only learned from and pass as normal.
bool BoundedAnomalyDetector::check(std::int64_t time, double value) {
  if (std::isnan(value)) return true;
  // A value at or before the last update is still judged, but not learned, so the model moves
  // forward in time only.
  const bool ahead = time > model_->last_time_updated();
  if (!model_->is_initialized()) {
    if (ahead) model_->update(time, value);
    return false;
  }
  // The bounds are taken before the update, so a value is judged by a model that has not yet seen
  // it.
  const auto b = model_->bounds_at(static_cast<double>(time), confidence_);
  // A NaN bound sets no limit on its side.
  const bool outside = (!std::isnan(b.lower) && value < b.lower) || (!std::isnan(b.upper) && value > b.upper);
  if (ahead && (!outside || learn_anomalies_)) model_->update(time, value);
  return outside;
}

bool BoundedAnomalyDetector::is_anomaly(std::int64_t time, double value) { return check(time, value); }

void BoundedAnomalyDetector::reset() { model_->reset(); }

std::string BoundedAnomalyDetector::to_string() const {
  return "BoundedAnomalyDetector(model=" + model_->kind() + ", confidence=" + number_text(confidence_) +
         ", learn_anomalies=" + (learn_anomalies_ ? "true" : "false") +
         ", initialized=" + (model_->is_initialized() ? "true" : "false") + ")";
}

std::string BoundedAnomalyDetector::to_json() const {
  return json::write({{"detector", std::string("bounded")},
                      {"confidence", confidence_},
                      {"learn_anomalies", learn_anomalies_},
                      {"model", base64_encode(model_->serialize())}});
}

BoundedAnomalyDetector BoundedAnomalyDetector::from_json(std::string_view text) {
  const std::string what(kBounded);
  const auto o = json::read(text, what);
  expect_kind(o, "bounded", what);
  // The constructor checks the loaded confidence and model again.
  return BoundedAnomalyDetector(model_from(o, what), json::get<double>(o, "confidence", what),
                                json::get<bool>(o, "learn_anomalies", what));
}

WindowedAnomalyDetector::WindowedAnomalyDetector(std::unique_ptr<forecasting::Model> model, double confidence,
                                                 std::int64_t window_size, std::int64_t min_anomalies,
                                                 bool learn_anomalies)
    : inner_(std::move(model), confidence, learn_anomalies), window_size_(window_size), min_anomalies_(min_anomalies) {
  if (window_size < 1) throw std::invalid_argument("window_size must be at least 1, got " + std::to_string(window_size));
  // The window holds at most window_size results, so a larger min_anomalies could never be
  // reached.
  if (min_anomalies < 1 || min_anomalies > window_size) {
    throw std::invalid_argument("min_anomalies must lie in [1, window_size = " + std::to_string(window_size) +
                                "], got " + std::to_string(min_anomalies));
  }
}

// With window_size 3 and min_anomalies 2, the results 1, 0, 1 bring outside_ to 2 and flag the
// third value. A following 0 pushes out the first 1, outside_ falls to 1 and the value passes. A
// NaN is flagged whatever the count, and also takes a place in the window as an anomaly.
bool WindowedAnomalyDetector::is_anomaly(std::int64_t time, double value) {
  const bool outside = inner_.check(time, value);
  window_.push_back(outside);
  outside_ += outside;
  if (static_cast<std::int64_t>(window_.size()) > window_size_) {
    // Keeps outside_ equal to the number of true entries in window_, which saves a recount on each
    // call.
    outside_ -= window_.front();
    window_.pop_front();
  }
  return std::isnan(value) || outside_ >= min_anomalies_;
}

void WindowedAnomalyDetector::reset() {
  inner_.reset();
  window_.clear();
  outside_ = 0;
}

std::string WindowedAnomalyDetector::to_string() const {
  return "WindowedAnomalyDetector(model=" + inner_.model().kind() + ", confidence=" + number_text(confidence()) +
         ", window_size=" + std::to_string(window_size_) + ", min_anomalies=" + std::to_string(min_anomalies_) +
         ", learn_anomalies=" + (learn_anomalies() ? "true" : "false") +
         ", initialized=" + (inner_.model().is_initialized() ? "true" : "false") + ")";
}

std::string WindowedAnomalyDetector::to_json() const {
  // The results are written as the numbers 0 and 1; outside_ is not saved, because from_json
  // counts it again.
  std::vector<double> window(window_.begin(), window_.end());
  return json::write({{"detector", std::string("windowed")},
                      {"confidence", confidence()},
                      {"learn_anomalies", learn_anomalies()},
                      {"window_size", static_cast<double>(window_size_)},
                      {"min_anomalies", static_cast<double>(min_anomalies_)},
                      {"window", std::move(window)},
                      {"model", base64_encode(inner_.model().serialize())}});
}

WindowedAnomalyDetector WindowedAnomalyDetector::from_json(std::string_view text) {
  const std::string what(kWindowed);
  const auto o = json::read(text, what);
  expect_kind(o, "windowed", what);
  WindowedAnomalyDetector d(model_from(o, what), json::get<double>(o, "confidence", what),
                            whole(o, "window_size", what), whole(o, "min_anomalies", what),
                            json::get<bool>(o, "learn_anomalies", what));
  const auto& window = json::get<std::vector<double>>(o, "window", what);
  // is_anomaly drops at most one entry per call, so a window loaded too long would never shrink to
  // its size.
  if (static_cast<std::int64_t>(window.size()) > d.window_size_) throw std::invalid_argument(what + ": window longer than window_size");
  for (const double v : window) {
    if (v != 0.0 && v != 1.0) throw std::invalid_argument(what + ": window entries must be 0 or 1");
    d.window_.push_back(v == 1.0);
    d.outside_ += v == 1.0;
  }
  return d;
}

}  // namespace tavori::series

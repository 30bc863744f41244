#pragma once
// Anomaly detectors over the forecasting engine's online models.
//
// A bounded detector asks its model for the prediction bounds at a time and a
// confidence level: a value outside them (or NaN) is an anomaly.  A windowed
// detector keeps the verdicts of its latest `window_size` values and reports
// an anomaly when at least `min_anomalies` of them lay outside their bounds
// (a NaN is always an anomaly).  Both learn as they go: a value at a time
// after the model's last update is taken by the model, unless it is an
// anomaly and `learn_anomalies` is false (the model then carries its own
// forecasts through that step).  Before the model is initialised every finite
// value is taken and none is an anomaly.
//
// Serialisation is data only: a JSON object of the settings, the window and
// the model's own state bytes in base64 (see to_json / from_json).

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "tavori/forecasting/model.hpp"

namespace tavori::series {

class BoundedAnomalyDetector {
 public:
  // Throws std::invalid_argument for a null model or a confidence outside (0, 1).
  BoundedAnomalyDetector(std::unique_ptr<forecasting::Model> model, double confidence, bool learn_anomalies);

  // Whether the value lies outside the bounds at that time (or is NaN); the
  // model then takes the value as described above.
  bool is_anomaly(std::int64_t time, double value);
  // Forgets what the model learned; the settings stay.
  void reset();

  double confidence() const { return confidence_; }
  bool learn_anomalies() const { return learn_anomalies_; }
  const forecasting::Model& model() const { return *model_; }
  std::string to_string() const;

  std::string to_json() const;
  // Throws std::invalid_argument ("bounded anomaly detector state: ...") for
  // text that is not such a state.
  static BoundedAnomalyDetector from_json(std::string_view text);

 private:
  friend class WindowedAnomalyDetector;
  // Outside the bounds (NaN counts), learning the value when due.
  bool check(std::int64_t time, double value);

  std::unique_ptr<forecasting::Model> model_;
  double confidence_;
  bool learn_anomalies_;
};

class WindowedAnomalyDetector {
 public:
  // Throws std::invalid_argument for window_size < 1 or min_anomalies
  // outside [1, window_size] (and as the bounded detector).
  WindowedAnomalyDetector(std::unique_ptr<forecasting::Model> model, double confidence, std::int64_t window_size,
                          std::int64_t min_anomalies, bool learn_anomalies);

  bool is_anomaly(std::int64_t time, double value);
  // Forgets the model's learning and the window.
  void reset();

  double confidence() const { return inner_.confidence(); }
  bool learn_anomalies() const { return inner_.learn_anomalies(); }
  std::int64_t window_size() const { return window_size_; }
  std::int64_t min_anomalies() const { return min_anomalies_; }
  const forecasting::Model& model() const { return inner_.model(); }
  std::string to_string() const;

  std::string to_json() const;
  // Throws std::invalid_argument ("windowed anomaly detector state: ...").
  static WindowedAnomalyDetector from_json(std::string_view text);

 private:
  BoundedAnomalyDetector inner_;
  std::int64_t window_size_;
  std::int64_t min_anomalies_;
  std::deque<bool> window_;
  std::int64_t outside_ = 0;  // true entries of window_
};

// Base64 of bytes and back (standard alphabet, padded); decode throws
// std::invalid_argument for text that is not base64.
std::string base64_encode(std::string_view bytes);
std::string base64_decode(std::string_view text);

}  // namespace tavori::series

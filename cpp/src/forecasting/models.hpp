#pragma once
// Constructors of the concrete models, for the factory.

#include <memory>
#include <string_view>

#include "tavori/forecasting/model.hpp"

namespace tavori::forecasting {

std::unique_ptr<Model> make_holt_winters(const Settings& settings);
// kind "arima" or "arma" (differencing 0).
std::unique_ptr<Model> make_arima(std::string_view kind, const Settings& settings);

// Training block of an ARIMA whose min_training_data is not positive.
std::int64_t derived_training_size(const Settings& settings);

}  // namespace tavori::forecasting

#pragma once
// Constructors of the concrete models, for the factory.

#include <memory>
#include <string_view>

#include "tavori/forecasting/model.hpp"

namespace tavori::forecasting {

std::unique_ptr<Model> make_holt_winters(const Settings& settings);
// kind "arima" or "arma" (differencing 0).
std::unique_ptr<Model> make_arima(std::string_view kind, const Settings& settings);

std::unique_ptr<Model> make_bats(const Settings& settings);
std::unique_ptr<Model> make_auto(const Settings& settings);
// kind "arimax" or "arimax_<variant>".
std::unique_ptr<Model> make_arimax(std::string_view kind, const Settings& settings);

inline bool is_exogenous_kind(std::string_view kind) {
  return kind == "arimax" || kind == "arimax_palr" || kind == "arimax_rsar" || kind == "arimax_rar" ||
         kind == "arimax_dmlr";
}

// Training block of an ARIMA whose min_training_data is not positive.
std::int64_t derived_training_size(const Settings& settings);
// The block the largest orders ask for (an automatic p_max at kMaxArOrder):
// shorter blocks search only the orders they support.
std::int64_t full_order_training_size(const Settings& settings);

}  // namespace tavori::forecasting

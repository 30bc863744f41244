#pragma once
// The settings of the forecasting models, and the one table of their fields
// (name, member, format version) that the state format and the bindings'
// dict conversions run through.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

namespace tavori::forecasting {

enum class InterpolatorKind : std::int32_t { kNone = 0, kLinear = 1 };

// How the missing steps of a gap are filled.  The sizes are the number of
// observations before and after a missing step that the interpolator may
// consult; the linear one draws the line through the nearest one on each side.
struct Interpolation {
  InterpolatorKind kind = InterpolatorKind::kNone;
  std::int32_t history_size = 0;
  std::int32_t future_size = 0;
};

// Every setting of every model kind; each kind reads its own (the flat layout
// keeps serialisation and the bindings simple).  A new setting is a member
// here and a row of kSettingFields below.
struct Settings {
  // Holt-Winters.  The training block is samples_per_season *
  // initial_training_seasons observations with season samples_per_season (the
  // largest season allowed when compute_seasonality is set), or, in the
  // sample-count form, number_of_samples observations with a computed season
  // (is_season_length false) or two seasons of number_of_samples each.
  bool multiplicative = false;
  std::int64_t samples_per_season = 2;
  std::int64_t initial_training_seasons = 2;
  bool compute_seasonality = false;
  bool sample_count_form = false;
  std::int64_t number_of_samples = 0;
  bool is_season_length = false;

  // ARIMA / ARMA.  Orders are searched stepwise by AICc in [p_min, p_max] x
  // [q_min, q_max]; a negative maximum means kMaxArOrder / kMaxMaOrder; d < 0
  // chooses the differencing by KPSS tests.  The ARIMA kind adds seasonal
  // orders (P, D, Q), P and Q up to 2, at the season the season picker finds
  // in the block, D by the strength of that season (see sarima.hpp).
  // min_training_data <= 0 derives the training block from the largest
  // orders, max(20, 10 + 3 (p + q_max + d)) with p = p_max, or p_min for an
  // automatic p_max: on a block shorter than p_max = kMaxArOrder asks for,
  // the search lowers the maximum orders to those the block supports
  // (fit_orders_to_length).  Without force_model a fit that is not stationary and invertible,
  // or whose one-step errors grow along the block, is refused and retried on
  // later data.
  std::int32_t p_min = 0;
  std::int32_t p_max = -1;
  std::int32_t d = -1;
  std::int32_t q_min = 0;
  std::int32_t q_max = 0;
  std::int64_t min_training_data = -1;
  bool force_model = false;

  // One-step error variance: all errors since initialisation, or the latest
  // error_history_length of them.  The automatic model ranks its members by
  // the same window of their own one-step errors; its bounds are its chosen
  // member's, from all of that member's errors on record.
  std::int64_t error_history_length = 1;
  bool use_full_error_history = true;

  // BATS.  The training block is training_sample_size observations (at least
  // kMinBatsTraining); box_cox_transform lets the fit choose a Box-Cox
  // exponent for positive data.
  std::int64_t training_sample_size = 0;
  bool box_cox_transform = false;

  // ARIMAX family.  Target and exogenous columns are differenced alike, as
  // often as KPSS tests (up to twice) find needed: on the errors of the
  // regression in levels with diff_eta (co-moving series stay in levels), on
  // the target and every exogenous column (the most of them) with
  // difference_all_data, else on the target; never with disable_difference
  // (it overrides the other two, and diff_eta overrides difference_all_data).
  // The first update call fits on all the rows it brings (at least
  // min_training_data and enough for the regression; the latest
  // kRetainedHistory when it brings more, unless min_training_data is larger).
  bool disable_difference = false;
  bool difference_all_data = false;
  bool diff_eta = false;

  Interpolation interpolation;
};

// One setting: its name (the key of the bindings' settings dict), the member
// holding it and the state format version that first wrote it.  The
// interpolation is one setting ("interpolator") written as its three fields
// in declaration order: kind, history size, future size.
struct SettingField {
  using Member = std::variant<bool Settings::*, std::int32_t Settings::*, std::int64_t Settings::*,
                              Interpolation Settings::*>;
  std::string_view name;
  Member member;
  std::uint32_t since;
};

// Every setting, in the order a state writes them.  A state of version v
// holds the rows with since <= v in this order; a row added later goes
// anywhere with the version that adds it (see serial.hpp).
inline constexpr std::array kSettingFields{
    SettingField{"multiplicative", &Settings::multiplicative, 1},
    SettingField{"samples_per_season", &Settings::samples_per_season, 1},
    SettingField{"initial_training_seasons", &Settings::initial_training_seasons, 1},
    SettingField{"compute_seasonality", &Settings::compute_seasonality, 1},
    SettingField{"sample_count_form", &Settings::sample_count_form, 1},
    SettingField{"number_of_samples", &Settings::number_of_samples, 1},
    SettingField{"is_season_length", &Settings::is_season_length, 1},
    SettingField{"p_min", &Settings::p_min, 1},
    SettingField{"p_max", &Settings::p_max, 1},
    SettingField{"d", &Settings::d, 1},
    SettingField{"q_min", &Settings::q_min, 1},
    SettingField{"q_max", &Settings::q_max, 1},
    SettingField{"min_training_data", &Settings::min_training_data, 1},
    SettingField{"force_model", &Settings::force_model, 1},
    SettingField{"error_history_length", &Settings::error_history_length, 1},
    SettingField{"use_full_error_history", &Settings::use_full_error_history, 1},
    SettingField{"interpolator", &Settings::interpolation, 1},
    SettingField{"training_sample_size", &Settings::training_sample_size, 2},
    SettingField{"box_cox_transform", &Settings::box_cox_transform, 2},
    SettingField{"disable_difference", &Settings::disable_difference, 2},
    SettingField{"difference_all_data", &Settings::difference_all_data, 2},
    SettingField{"diff_eta", &Settings::diff_eta, 2},
};

namespace detail {

// Converts to any member type: counts the members of an aggregate.
struct AnyMember {
  template <typename T>
  constexpr operator T() const;
};

template <typename T, typename... Given>
constexpr std::size_t aggregate_members() {
  if constexpr (requires { T{Given{}..., AnyMember{}}; }) {
    return aggregate_members<T, Given..., AnyMember>();
  } else {
    return sizeof...(Given);
  }
}

}  // namespace detail

static_assert(detail::aggregate_members<Settings>() == kSettingFields.size(),
              "every member of Settings needs its row in kSettingFields");
static_assert(
    [] {
      for (std::size_t i = 0; i < kSettingFields.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
          if (kSettingFields[i].name == kSettingFields[j].name) return false;
      return true;
    }(),
    "setting names are unique");

// The row of a setting name, nullptr for a name that is none.
constexpr const SettingField* find_setting(std::string_view name) {
  for (const SettingField& field : kSettingFields)
    if (field.name == name) return &field;
  return nullptr;
}

}  // namespace tavori::forecasting

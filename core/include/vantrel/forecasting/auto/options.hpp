#pragma once

// The automatic forecast model's configuration and the preparations its fit rests on: the options
// and their checks, the objective, the candidate table, the validation window and origins cut from a
// frame, the candidate plan derived from the shortest training history and the per-candidate
// options, with the rule that shortens a lag recipe to the history available. Pure functions;
// failures throw core::ModelError (invalid input).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/core/config/training_config.hpp"
#include "vantrel/forecasting/global.hpp"
#include "vantrel/forecasting/lag_features/config.hpp"
#include "vantrel/forecasting/schema.hpp"

namespace vantrel::forecasting {

inline constexpr std::string_view auto_forecast_model_name = "vantrel_auto_forecast";
// Training rows every series keeps before the oldest origin, and the largest derived window.
inline constexpr std::uint64_t auto_forecast_min_training_rows = 4;
inline constexpr std::uint64_t auto_forecast_max_derived_window = 8;
inline constexpr std::size_t auto_forecast_candidate_count = 13;

enum class ForecastObjective : std::uint8_t { Rmse, Wape, RmseWape };

// "rmse", "wape", "rmse_wape": also the metric name of every validation score.
std::string_view forecast_objective_text(ForecastObjective objective);

// "rmse", "wape", and "rmse_wape", "rmse+wape" or "rmse-wape", exact; any other text fails with
// "unknown forecast objective {}; expected 'rmse', 'wape', or 'rmse_wape'" (quoted with escapes).
ForecastObjective parse_forecast_objective(std::string_view text);

struct AutoForecastOptions {
  std::optional<std::uint64_t> validation_window;  // absent: derived from the shortest series
  std::uint64_t validation_origin_count = 2;
  std::uint64_t season_length = 7;
  ForecastObjective objective = ForecastObjective::RmseWape;
  double baseline_displacement_gain = 0.03;
  double hard_winner_relative_gain = 0.05;
  double min_blend_weight = 0.15;
  double max_blend_weight = 0.85;
  std::uint64_t max_direct_horizon = 28;
  std::optional<std::uint64_t> max_candidate_count;  // absent: the whole table
  TargetMode target_mode = TargetMode::level();
  core::TrainingConfig training_config;
  LagFeatureConfig lag_config;
  std::string backend = "cpu";
};

// In order: "auto forecast season_length must be positive", "auto forecast validation_window must
// be positive", "auto forecast validation_origin_count must be positive", "auto forecast
// max_direct_horizon must be positive", "auto forecast baseline_displacement_gain must be between 0
// and 1", "auto forecast hard_winner_relative_gain must be between 0 and 1", "auto forecast blend
// weights must satisfy 0 <= min <= max <= 1", then bounds no blend of two experts can meet ("auto
// forecast blend weights must admit a blend of two experts: min_blend_weight at most 0.5 and
// max_blend_weight at least 0.5"), then "auto forecast max_candidate_count must be positive".
void validate_auto_forecast_options(const AutoForecastOptions& options);

// The first min(max_candidate_count, 13) entries of the candidate table, in table order.
std::vector<std::string> auto_forecast_candidate_names(std::optional<std::uint64_t> max_candidate_count);
// The full table.
std::span<const std::string_view> auto_forecast_candidate_table();

// The fewest / most rows of one series id among the rows (0 / 1 for no rows).
std::uint64_t min_series_length(std::span<const ForecastRow> rows);
std::uint64_t max_series_length(std::span<const ForecastRow> rows);

struct ValidationOrigin {
  ForecastFrame training_frame;             // every series without its last window x (count - k) rows
  std::vector<ForecastRow> validation_rows;  // series after series (ascending id), time order
};

struct ValidationOrigins {
  std::uint64_t window = 0;
  std::vector<ValidationOrigin> origins;  // oldest first
};

// "auto forecast requires at least one series for validation", "auto forecast requires more than {}
// rows per series for a real holdout; minimum history is {}", "auto forecast validation_window must
// be <= {} to retain {} training rows per series; got {}", "auto forecast validation_origin_count
// must be <= {} for validation_window={} while retaining {} training rows per series; got {}".
ValidationOrigins build_validation_origins(const AutoForecastOptions& options, const ForecastFrame& frame);

// A copy of the recipe whose features need at most `limit` earlier rows.
LagFeatureConfig restrict_lag_config_to_history(const LagFeatureConfig& config, std::uint64_t limit);

// The plan: the options with the resolved window and the lag recipe restricted to the shortest
// training history of origin 0 (less the window when "lag_plus" is active), plus seasonal lags and
// windows that fit in it.
AutoForecastOptions plan_auto_forecast_candidates(const AutoForecastOptions& options,
                                                  std::span<const ForecastRow> first_origin_rows, std::uint64_t window);

// The options one candidate is built with: the plan, with the history limits of the direct and
// rectified recursive candidates applied to the lag recipe.
AutoForecastOptions auto_candidate_options(const AutoForecastOptions& plan, std::string_view candidate,
                                           std::span<const ForecastRow> rows);

}  // namespace vantrel::forecasting

#pragma once

// The automatic forecast model ("vantrel_auto_forecast"): it validates a fixed table of candidate
// forecasters over rolling origins, gates their validation scores into global, per-horizon and
// per-series blend weights, refits the candidates that received weight on the whole frame and
// blends their forecasts. Failures throw core::ModelError (invalid input).

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/forecasting/auto/options.hpp"
#include "vantrel/forecasting/backtesting.hpp"
#include "vantrel/forecasting/gating/validation_weights.hpp"
#include "vantrel/forecasting/model.hpp"
#include "vantrel/forecasting/result.hpp"
#include "vantrel/json/value.hpp"

namespace vantrel::forecasting {

// What a successful fit keeps; replaced whole by the next one.
struct AutoForecastFit {
  std::vector<std::pair<std::string, ForecastingModelPtr>> members;  // ascending name order, refitted
  std::map<std::string, json::Value> member_metadata;               // right after each refit
  LagFeatureConfig effective_lag_config;                             // the plan's recipe
  std::vector<ValidationScore> validation_scores;
  ExpertWeights weights;
  HorizonWeights horizon_weights;  // horizons 1 .. window
  SeriesWeights series_weights;    // empty when not computed
  std::uint64_t validation_window = 0;
  std::uint64_t validation_origin_count = 0;
  bool nonnegative_output = false;  // forecasts are clipped at 0
};

struct RefittedMembers {
  std::vector<std::pair<std::string, ForecastingModelPtr>> members;
  std::map<std::string, json::Value> metadata;
};

// Whether a score of the baseline "vantrel_lag" is in the table.
bool scores_include_baseline(std::span<const ValidationScore> scores);
// Every expert named in any of the weight maps, once, in ascending name order.
std::vector<std::string> collect_gated_member_names(const ExpertWeights& weights, const HorizonWeights& horizon_weights,
                                                    const SeriesWeights& series_weights);
// Every named candidate built with max_direct_horizon horizons and fitted on the frame, in parallel;
// the lowest failing member's error is reported.
RefittedMembers refit_auto_forecast_members(std::span<const std::string> names, const AutoForecastOptions& plan,
                                            const ForecastFrame& frame);

class NativeAutoForecastModel {
 public:
  // validate_auto_forecast_options; unfitted.
  explicit NativeAutoForecastModel(AutoForecastOptions options);

  // "vantrel_auto_forecast requires observed finite targets; ...", "vantrel_auto_forecast requires a
  // regular ForecastFrame; ...", then the origins, the plan, the candidate validation, the gating and
  // the refit. A failed (or interrupted) fit leaves the previous fit in place.
  void fit(const ForecastFrame& frame);

  // "forecast horizon must be positive", "auto forecast model must be fitted", the members' own
  // failures, "auto forecast member '{}' produced a mismatched forecast index". Each member's mean is
  // weighted by its series' weights, else its horizon's, else the global ones.
  ForecastResult predict(std::uint64_t horizon) const;

  // The 18-key description (fitted entries null before a fit).
  json::Value metadata_json() const;

  // A new model with a copy of the options and no fitted state (not validated again).
  NativeAutoForecastModel clone_unfitted() const;

  const AutoForecastOptions& options() const noexcept { return options_; }
  const std::optional<AutoForecastFit>& fitted() const noexcept { return fitted_; }

 private:
  struct Unchecked {};
  NativeAutoForecastModel(AutoForecastOptions options, Unchecked) : options_(std::move(options)) {}

  AutoForecastOptions options_;
  std::optional<AutoForecastFit> fitted_;
};

// Every fold through an unfitted copy of the model: fitted on the fold's training frame, then asked
// for the fold's horizon. The model itself is not changed.
BacktestResult run_auto_forecast_backtest(const RollingOriginBacktester& backtester,
                                          const NativeAutoForecastModel& model, const ForecastFrame& frame);

}  // namespace vantrel::forecasting

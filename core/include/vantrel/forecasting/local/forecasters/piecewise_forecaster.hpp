#pragma once

// The piecewise linear seasonal forecaster: per series a trend with changepoints (linear, flat or
// logistic growth), Fourier seasonalities, event windows and extra regressors, fitted by penalised
// least squares; forecasts with intervals, posterior samples, quantiles and component records.
//
// The fitted state is immutable once built and shared by copies, so the copies the Python class
// makes for call-time overrides (with_config) and the backtester's clones cost nothing; a fit
// builds a new state and swaps it in only when every series fitted. Failures are core::ModelError
// (invalid input) unless stated otherwise.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/forecasting/local/algorithms/piecewise_forecast.hpp"
#include "vantrel/forecasting/local/configuration.hpp"
#include "vantrel/forecasting/local/fitted.hpp"
#include "vantrel/forecasting/model.hpp"
#include "vantrel/forecasting/result.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/json/value.hpp"

namespace vantrel::forecasting {

class PiecewiseLinearSeasonalForecaster final : public CopyableForecastingModel<PiecewiseLinearSeasonalForecaster> {
 public:
  // An unfitted forecaster; the configuration's validation failure is passed on.
  explicit PiecewiseLinearSeasonalForecaster(PiecewiseLinearSeasonalConfig config = {});
  // A forecaster as read from an artifact (piecewise_linear_seasonal_from_json checked it).
  explicit PiecewiseLinearSeasonalForecaster(PiecewiseLinearSeasonalForecasterRecord record);

  // The artifact text (compact) and its reader: "failed to parse piecewise linear seasonal artifact:
  // {}", the kind, version and configuration checks, and the fitted state checked against the
  // configuration ("invalid piecewise linear seasonal artifact: {}").
  std::string to_json() const;
  static PiecewiseLinearSeasonalForecaster from_json(std::string_view text);

  // Drops rows with a missing target, switches on the automatic seasonalities the history allows,
  // fits every series and keeps the effective configuration with the new state.
  void fit(const ForecastFrame& frame) override;
  // The fitted state first ("forecaster must be fitted before predict"), then the horizon; steps
  // counted from each series' last timestamp in the frame given to fit. Intervals at the configured
  // levels.
  ForecastResult predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "piecewise_linear_seasonal"; }
  json::Value metadata_json() const override;

  // Predictions at caller-given timestamps, after "forecaster must be fitted before predict",
  // "future_timestamps must contain at least one timestamp", per fitted series "future_timestamps_by
  // _series is missing fitted series {}", "future_timestamps for series {} must not be empty",
  // "future_timestamps for series {} must be strictly after the last training timestamp and
  // increasing", then "future_timestamps_by_series contains unknown series {}".
  ForecastResult predict_at_timestamps(const PiecewiseTimestampsBySeries& timestamps) const;

  // The four documents ({"columns", "model", "records", ...}, keys sorted) and their compact text.
  // Horizon checks come first, then (quantiles) the levels, then the fitted state.
  json::Value samples_document(std::uint64_t horizon) const;
  json::Value quantiles_document(std::uint64_t horizon, std::optional<std::vector<double>> levels) const;
  json::Value components_document(std::uint64_t horizon) const;
  json::Value history_components_document() const;
  std::string samples_json(std::uint64_t horizon) const;
  std::string quantiles_json(std::uint64_t horizon, std::optional<std::vector<double>> levels) const;
  std::string components_json(std::uint64_t horizon) const;
  std::string history_components_json() const;

  // A copy sharing the fitted state with another configuration (validated): the per-call overrides
  // of future regressors, levels, sample counts and trend adjustments.
  PiecewiseLinearSeasonalForecaster with_config(PiecewiseLinearSeasonalConfig config) const;

  const PiecewiseLinearSeasonalConfig& config() const noexcept { return config_; }
  // Null until fitted.
  const FittedPiecewiseLinearSeasonalState* fitted() const noexcept { return fitted_.get(); }
  bool is_fitted() const noexcept { return fitted_ != nullptr; }
  // The fitted series ids, ascending; "forecaster must be fitted before predict" when unfitted.
  std::vector<std::string> fitted_series_ids() const;
  // The record (configuration and a copy of the fitted state).
  PiecewiseLinearSeasonalForecasterRecord record() const;

 private:
  PiecewiseLinearSeasonalConfig config_;
  std::shared_ptr<const FittedPiecewiseLinearSeasonalState> fitted_;
};

// The configuration with the automatic yearly (span >= 730 days), weekly (>= 14 days, frame not
// weekly) and daily (>= 2 days, hourly frame) seasonalities switched on where their order is 0.
void apply_auto_seasonality(PiecewiseLinearSeasonalConfig& config, const ForecastFrame& frame);

// Where each fitted series' forecasts start, in series-id order: the fit frame's last timestamp of
// the series, else the series' own last timestamp.
std::vector<ForecastTimestamp> piecewise_forecast_anchors(const FittedPiecewiseLinearSeasonalState& state);

// The predictions of every fitted series at its timestamps (series in parallel, the first failing
// series' error), through forecast_result_with_intervals.
ForecastResult predict_piecewise_at_timestamps(const PiecewiseLinearSeasonalConfig& config,
                                               const FittedPiecewiseLinearSeasonalState& state,
                                               const PiecewiseTimestampsBySeries& timestamps);

}  // namespace vantrel::forecasting

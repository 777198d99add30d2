#pragma once

// Target transforms: a forecaster that fits its inner forecaster on transformed targets and maps
// every forecast back (predictions, interval bounds, details). Two transforms: "local_standard_scaler"
// standardises each series by its own mean and population standard deviation; "log1p" takes
// log(1 + y) of non-negative targets and inverts with expm1 clamped at 0. Every row the wrapper
// returns carries the wrapper's name as its model. Failures throw core::ModelError.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vantrel/forecasting/model.hpp"
#include "vantrel/forecasting/result.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/json/value.hpp"

namespace vantrel::forecasting {

struct LocalScaleStats {
  double mean = 0.0;
  double scale = 1.0;
  friend bool operator==(const LocalScaleStats&, const LocalScaleStats&) = default;
};

struct LocalStandardScaler {
  double min_scale = 1e-6;  // the least scale a series may get
  std::map<std::string, LocalScaleStats> stats;  // by series id; empty until the first fit
};

// Replaces `state.stats` with each series' (mean, scale) and returns the frame of standardised
// targets. "local standard scaler produced non-finite stats".
ForecastFrame fit_local_standard_scaler(LocalStandardScaler& state, const ForecastFrame& frame);
// "missing local scale stats for series {}".
ForecastResult invert_local_standard_scaler(const LocalStandardScaler& state, ForecastResult result,
                                            std::string_view name);
// {"min_scale", "series_count", "stats", "transform": "local_standard_scaler"}.
json::Value local_standard_scaler_metadata(const LocalStandardScaler& state);

// "log1p target transform requires nonnegative targets".
ForecastFrame log1p_transform_frame(const ForecastFrame& frame);
// "cannot invert log1p spatial correction without base_mean for series {} at {}".
ForecastResult invert_log1p(ForecastResult result, std::string_view name);

// {"scale": "inner_transformed_target", "target_transform": name, "value": decomposition}, or nothing
// without a decomposition.
std::optional<json::Value> target_transform_metadata_value(const std::optional<json::Value>& component_decomposition,
                                                           std::string_view transform_name);

class TargetTransformedForecaster final : public ForecastingModel {
 public:
  static TargetTransformedForecaster local_standard_scaler(ForecastingModelPtr inner, std::string name,
                                                           double min_scale);
  static TargetTransformedForecaster log1p(ForecastingModelPtr inner, std::string name);

  TargetTransformedForecaster(const TargetTransformedForecaster& other);
  TargetTransformedForecaster& operator=(const TargetTransformedForecaster& other);
  TargetTransformedForecaster(TargetTransformedForecaster&&) noexcept = default;
  TargetTransformedForecaster& operator=(TargetTransformedForecaster&&) noexcept = default;

  // A missing target fails first: "{} requires observed finite targets; drop missing target rows or
  // use a model that supports allow_missing_targets" (the wrapper's name).
  void fit(const ForecastFrame& frame) override;
  ForecastResult predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return name_; }
  // {"inner": the inner metadata, "mode": the name, "target_transform": the transform's description}.
  json::Value metadata_json() const override;
  ForecastingModelPtr clone() const override;

  // The scaler state (stats of the last fit); nothing for log1p.
  const std::optional<LocalStandardScaler>& scaler() const noexcept { return scaler_; }
  const ForecastingModel& inner() const noexcept { return *inner_; }

 private:
  TargetTransformedForecaster(ForecastingModelPtr inner, std::string name, std::optional<LocalStandardScaler> scaler);

  ForecastingModelPtr inner_;
  std::string name_;
  std::optional<LocalStandardScaler> scaler_;
};

}  // namespace vantrel::forecasting

#pragma once

// The intermittent-demand forecasters on whole frames. Croston, SBA and TSB fit one flat level per
// series with a fixed method (their Python classes call them directly); the intermittent-demand
// selector chooses, per series, the method with the smallest loss on a final holdout, refits it on
// the whole series and implements the forecaster interface.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vantrel/forecasting/intermittent/methods.hpp"
#include "vantrel/forecasting/local/fitted_series.hpp"
#include "vantrel/forecasting/model.hpp"
#include "vantrel/forecasting/result.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/json/value.hpp"

namespace vantrel::forecasting {

// One fixed method (Croston, SBA or TSB) fitted per series; the record of a series is its level.
class IntermittentLevelForecaster {
 public:
  void fit(const ForecastFrame& frame);
  // "forecast horizon must be positive", then "{} forecaster must be fitted".
  ForecastResult predict(std::uint64_t horizon) const;
  std::string_view name() const { return intermittent_method_text(method_); }
  json::Value metadata_json() const;

  double alpha() const { return alpha_; }
  // TSB's probability smoothing (Croston and SBA read no beta).
  double beta() const { return beta_; }
  const std::optional<FittedSeriesSet<double>>& fitted() const { return fitted_; }

 protected:
  IntermittentLevelForecaster(IntermittentMethod method, double alpha, double beta);

 private:
  IntermittentMethod method_;
  double alpha_;
  double beta_;
  std::optional<FittedSeriesSet<double>> fitted_;
};

// "alpha must be in (0, 1]".
class CrostonForecaster final : public IntermittentLevelForecaster {
 public:
  explicit CrostonForecaster(double alpha);
};

class SbaForecaster final : public IntermittentLevelForecaster {
 public:
  explicit SbaForecaster(double alpha);
};

// "alpha must be in (0, 1]", then "beta must be in (0, 1]".
class TsbForecaster final : public IntermittentLevelForecaster {
 public:
  TsbForecaster(double alpha, double beta);
};

enum class IntermittentObjective : std::uint8_t { Rmse = 0, Wape = 1, RmseWape = 2 };

std::string_view intermittent_objective_text(IntermittentObjective objective);  // "rmse", "wape", "rmse_wape"

// The loss of forecasts f against holdout actuals a (same length, at least one).
double intermittent_validation_loss(std::span<const double> actual, std::span<const double> forecast,
                                    IntermittentObjective objective);

struct IntermittentDemandConfig {
  std::optional<std::uint64_t> validation_window;  // absent: chosen from the shortest series
  double alpha = 0.2;
  double beta = 0.2;
  std::uint64_t adida_bucket_size = 7;
  IntermittentObjective objective = IntermittentObjective::Rmse;
};

struct IntermittentSeriesChoice {
  double level = 0.0;            // the chosen method refitted on the whole series, one step ahead
  double validation_loss = 0.0;  // its holdout loss
  double zero_fraction = 0.0;    // share of the series' targets equal to 0
  IntermittentMethod method = IntermittentMethod::Zero;

  friend bool operator==(const IntermittentSeriesChoice&, const IntermittentSeriesChoice&) = default;
};

class IntermittentDemandForecaster final : public CopyableForecastingModel<IntermittentDemandForecaster> {
 public:
  // "alpha must be in (0, 1]", "beta must be in (0, 1]", "intermittent demand ADIDA bucket_size must be
  // positive", "intermittent demand validation_window must be positive".
  explicit IntermittentDemandForecaster(IntermittentDemandConfig config);

  void fit(const ForecastFrame& frame) override;
  ForecastResult predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "intermittent_demand"; }
  json::Value metadata_json() const override;

  const IntermittentDemandConfig& config() const { return config_; }
  std::optional<std::uint64_t> holdout_length() const { return holdout_length_; }
  const std::optional<FittedSeriesSet<IntermittentSeriesChoice>>& fitted() const { return fitted_; }

 private:
  IntermittentDemandConfig config_;
  std::optional<FittedSeriesSet<IntermittentSeriesChoice>> fitted_;
  std::optional<std::uint64_t> holdout_length_;
};

}  // namespace vantrel::forecasting

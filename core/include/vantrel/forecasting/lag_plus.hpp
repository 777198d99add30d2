#pragma once

// The lag-plus forecaster: a global boosted lag forecaster with additive corrections learned on a
// holdout at the end of every series (per forecast step, per seasonal bucket of the calendar, per
// series, each shrunk toward 0 and learned on what the previous ones leave), kept only when they do
// not worsen the holdout score. Failures throw core::ModelError (invalid input).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/core/config/training_config.hpp"
#include "vantrel/forecasting/global.hpp"
#include "vantrel/forecasting/lag_features/config.hpp"
#include "vantrel/forecasting/model.hpp"
#include "vantrel/forecasting/result.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/json/value.hpp"

namespace vantrel::forecasting {

enum class LagPlusObjective : std::uint8_t { Rmse, Wape, RmseWape };

// "rmse", "wape", "rmse_wape".
std::string_view lag_plus_objective_text(LagPlusObjective objective);

struct LagPlusConfig {
  std::optional<std::uint64_t> validation_window;       // absent: chosen from the shortest series
  std::optional<std::uint64_t> seasonal_bucket_period;  // absent: no seasonal corrections
  TargetMode target_mode;
  core::TrainingConfig booster_config;
  LagFeatureConfig lag_config;
  std::string backend = "auto";
  double shrinkage_strength = 0.0;
  LagPlusObjective objective = LagPlusObjective::Rmse;
};

struct LagPlusFit {
  std::map<std::uint64_t, double> corrections;           // by forecast step
  std::map<std::uint64_t, double> seasonal_corrections;  // by seasonal bucket
  std::map<std::string, double, std::less<>> series_corrections;
  std::uint64_t validation_window = 0;
  double base_rmse = 0.0;
  double corrected_rmse = 0.0;
  double base_wape = 0.0;
  double corrected_wape = 0.0;
  double base_objective = 0.0;
  double corrected_objective = 0.0;
  LagPlusObjective objective = LagPlusObjective::Rmse;
  bool enabled = false;
};

// The shrunken mean (S / n) (n / (n + lambda)) of every key's residuals (S summed in list order);
// keys whose result is not finite are left out.
std::map<std::uint64_t, double> shrunk_mean_corrections(double lambda,
                                                        const std::map<std::uint64_t, std::vector<double>>& residuals);

// The seasonal bucket of a timestamp: its day number (0001-01-01 is day 1) modulo `period`, never
// negative, for every positive period.
std::uint64_t lag_plus_seasonal_bucket(ForecastTimestamp timestamp, std::uint64_t period);

// Each prediction's mean plus its step's, bucket's (with a bucket period) and series' corrections,
// relabelled "lag_plus".
std::vector<ForecastPrediction> apply_lag_plus_corrections(const LagPlusFit& fit,
                                                           std::optional<std::uint64_t> seasonal_bucket_period,
                                                           std::vector<ForecastPrediction> predictions);

class LagPlus final : public CopyableForecastingModel<LagPlus> {
 public:
  // "LagPlus validation_window must be positive", "LagPlus shrinkage_strength must be finite and
  // non-negative", "LagPlus seasonal_bucket_period must be positive", then the inner forecaster's
  // construction.
  explicit LagPlus(LagPlusConfig config);

  // The frame checks under "lag_plus", "LagPlus requires at least one series for validation",
  // "LagPlus requires at least two rows per series for a real holdout", "LagPlus validation_window
  // must be smaller than every series history; minimum history is {}, got {}", then the inner
  // forecasters' failures. The inner forecaster and the corrections are replaced together, only
  // when the final refit succeeded.
  void fit(const ForecastFrame& frame) override;
  // "forecast horizon must be positive", "LagPlus must be fitted".
  ForecastResult predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "lag_plus"; }
  json::Value metadata_json() const override;

  const LagPlusConfig& config() const noexcept { return config_; }
  const VantrelLagForecaster& inner() const noexcept { return inner_; }
  const std::optional<LagPlusFit>& fit_state() const noexcept { return fit_state_; }

 private:
  VantrelLagForecaster make_inner() const;

  LagPlusConfig config_;
  VantrelLagForecaster inner_;
  std::optional<LagPlusFit> fit_state_;
};

}  // namespace vantrel::forecasting

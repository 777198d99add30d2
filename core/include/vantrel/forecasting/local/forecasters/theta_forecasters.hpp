#pragma once

// The Theta forecaster (one theta and alpha for every series) and the optimized-Theta forecaster
// (the pair chosen from two grids on all series at once, then a Theta forecaster fitted with it).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vantrel/forecasting/local/algorithms/theta.hpp"
#include "vantrel/forecasting/local/algorithms/theta_selection.hpp"
#include "vantrel/forecasting/local/fitted_series.hpp"
#include "vantrel/forecasting/local/local_forecaster.hpp"
#include "vantrel/forecasting/model.hpp"
#include "vantrel/forecasting/result.hpp"
#include "vantrel/forecasting/schema.hpp"

namespace vantrel::forecasting {

class ThetaForecaster final : public CopyableForecastingModel<ThetaForecaster> {
 public:
  // Fails with the messages of validate_theta_parameters.
  ThetaForecaster(std::optional<ThetaSeasonality> seasonality, double theta, double alpha);

  void fit(const ForecastFrame& frame) override;
  ForecastResult predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "theta"; }
  json::Value metadata_json() const override;

  // The shared predict: horizon first, then the fitted state; predictions labelled `model`.
  ForecastResult predict_as(std::uint64_t horizon, std::string_view model) const;

  double theta() const { return theta_; }
  double alpha() const { return alpha_; }
  const std::optional<ThetaSeasonality>& seasonality() const { return seasonality_; }
  const std::optional<FittedSeriesSet<FittedThetaSeries>>& fitted() const { return fitted_; }

 private:
  friend class OptimizedThetaForecaster;
  // The fit after the frame checks, on the frame's series.
  void fit_panel(ForecastFrequency frequency, const LocalPanel& panel);

  std::optional<ThetaSeasonality> seasonality_;
  double theta_;
  double alpha_;
  std::optional<FittedSeriesSet<FittedThetaSeries>> fitted_;
};

class OptimizedThetaForecaster final : public CopyableForecastingModel<OptimizedThetaForecaster> {
 public:
  // Fails with "theta_grid must not be empty", "alpha_grid must not be empty", then the theta and
  // alpha messages of each grid value in order.
  OptimizedThetaForecaster(std::vector<double> theta_grid, std::vector<double> alpha_grid,
                           std::optional<ThetaSeasonality> seasonality);
  static std::vector<double> default_theta_grid() { return {1.0, 1.5, 2.0, 2.5, 3.0}; }
  static std::vector<double> default_alpha_grid() { return {0.1, 0.2, 0.4, 0.6, 0.8}; }

  void fit(const ForecastFrame& frame) override;
  // The fitted state first, then the horizon.
  ForecastResult predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "optimized_theta"; }
  json::Value metadata_json() const override;

  const std::vector<double>& theta_grid() const { return theta_grid_; }
  const std::vector<double>& alpha_grid() const { return alpha_grid_; }
  const std::optional<ThetaSeasonality>& seasonality() const { return seasonality_; }
  std::optional<double> selected_theta() const { return selected_theta_; }
  std::optional<double> selected_alpha() const { return selected_alpha_; }
  std::optional<std::uint64_t> validation_window() const { return validation_window_; }
  const std::vector<ThetaGridScore>& validation_scores() const { return validation_scores_; }
  const std::optional<ThetaForecaster>& fitted() const { return fitted_; }

 private:
  std::vector<double> theta_grid_;
  std::vector<double> alpha_grid_;
  std::optional<ThetaSeasonality> seasonality_;
  std::optional<double> selected_theta_;
  std::optional<double> selected_alpha_;
  std::optional<std::uint64_t> validation_window_;
  std::vector<ThetaGridScore> validation_scores_;
  std::optional<ThetaForecaster> fitted_;
};

}  // namespace vantrel::forecasting

#pragma once

// The exponential-smoothing forecaster (fixed parameters for every series) and the auto-ETS
// forecaster (one parameter set chosen on a holdout for the whole frame, then an ETS forecaster
// fitted with it).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vantrel/forecasting/local/algorithms/auto_ets.hpp"
#include "vantrel/forecasting/local/algorithms/ets.hpp"
#include "vantrel/forecasting/local/fitted_series.hpp"
#include "vantrel/forecasting/local/local_forecaster.hpp"
#include "vantrel/forecasting/model.hpp"
#include "vantrel/forecasting/result.hpp"
#include "vantrel/forecasting/schema.hpp"

namespace vantrel::forecasting {

class ETSForecaster final : public CopyableForecastingModel<ETSForecaster> {
 public:
  // Damping 1.0; fails with the messages of validate_ets_parameters.
  ETSForecaster(double alpha, double beta, std::optional<double> gamma, std::optional<std::uint64_t> season_length);
  // Any validated parameter set (the auto-ETS refit passes its chosen damping).
  explicit ETSForecaster(const EtsParameters& parameters);

  void fit(const ForecastFrame& frame) override;
  ForecastResult predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "ets"; }
  json::Value metadata_json() const override;

  // The shared predict: horizon first, then the fitted state; predictions labelled `model`.
  ForecastResult predict_as(std::uint64_t horizon, std::string_view model) const;

  // A fitted series' per-row lists, or nullptr when unfitted or the series is unknown.
  const std::vector<double>* fitted_values(std::string_view series_id) const;
  const std::vector<double>* residuals(std::string_view series_id) const;
  const std::vector<double>* level_values(std::string_view series_id) const;
  const std::vector<double>* trend_values(std::string_view series_id) const;
  const std::vector<double>* seasonal_values(std::string_view series_id) const;

  const EtsParameters& parameters() const { return parameters_; }
  const std::optional<FittedSeriesSet<FittedEtsSeries>>& fitted() const { return fitted_; }

 private:
  friend class AutoEtsForecaster;
  void fit_panel(ForecastFrequency frequency, const LocalPanel& panel);

  EtsParameters parameters_;
  std::optional<FittedSeriesSet<FittedEtsSeries>> fitted_;
};

class AutoEtsForecaster final : public CopyableForecastingModel<AutoEtsForecaster> {
 public:
  // Fails at the first of: an empty grid ("auto_ets {alpha,beta,gamma,damping_phi}_grid must not be
  // empty", in that order), an alpha, a beta, a gamma (checked with the season length as
  // validate_ets_parameters pairs them) or a damping value out of its range.
  AutoEtsForecaster(std::optional<std::uint64_t> season_length, AutoEtsGrids grids);
  // The default grids: 150 candidates without a season length, 900 with one.
  static AutoEtsForecaster with_defaults(std::optional<std::uint64_t> season_length);
  static AutoEtsGrids default_grids(bool seasonal);

  void fit(const ForecastFrame& frame) override;
  // The fitted state first, then the horizon.
  ForecastResult predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "auto_ets"; }
  json::Value metadata_json() const override;

  std::optional<std::uint64_t> season_length() const { return season_length_; }
  const AutoEtsGrids& grids() const { return grids_; }
  std::optional<std::uint64_t> validation_window() const { return validation_window_; }
  const std::optional<AutoEtsCandidate>& selected_params() const { return selected_; }
  const std::vector<AutoEtsScore>& validation_scores() const { return validation_scores_; }
  const std::optional<ETSForecaster>& fitted() const { return fitted_; }

 private:
  std::optional<std::uint64_t> season_length_;
  AutoEtsGrids grids_;
  std::optional<std::uint64_t> validation_window_;
  std::optional<AutoEtsCandidate> selected_;
  std::vector<AutoEtsScore> validation_scores_;
  std::optional<ETSForecaster> fitted_;
};

}  // namespace vantrel::forecasting

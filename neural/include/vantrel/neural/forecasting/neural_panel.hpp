#pragma once

// The neural panel forecaster: per series a piecewise-linear trend (shared and, when asked, local),
// weighted known-future terms (seasonalities, events, future regressors) and two small networks on
// lagged targets and lagged regressors, with quantiles spread from the in-sample residuals.
//
// Failures of fit and of the forecast views are core::ModelError (invalid input): a failed fit
// carries the neural error's display text ("invalid argument: scaler values must be finite") and
// leaves the forecaster whole (the new state is committed together on success). The JSON document
// fails with the serialization case.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/forecasting/frequency.hpp"
#include "vantrel/forecasting/model.hpp"
#include "vantrel/forecasting/result.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/json/value.hpp"
#include "vantrel/neural/forecasting/neural_panel_config.hpp"
#include "vantrel/neural/forecasting/neural_panel_features.hpp"
#include "vantrel/neural/forecasting/records.hpp"

namespace vantrel::neural {

// Covariates known for future steps: series id -> timestamp -> covariates (the forecasting engine's
// own indexed form, see known_future_covariates_from_frame).
using KnownFutureCovariates =
    std::map<std::string, std::map<forecasting::ForecastTimestamp, forecasting::Covariates>, std::less<>>;

// Series id -> one entry per step -> one value per configured quantile level.
using NeuralPanelQuantilePaths = std::map<std::string, std::vector<std::vector<double>>>;

// The training rows of each series, held once: a fit keeps the frame's own rows (frames share
// them), a document read holds its own.
class FittedRows {
 public:
  FittedRows() = default;
  static FittedRows of_frame(const forecasting::ForecastFrame& frame);
  static FittedRows of_series(std::map<std::string, std::vector<forecasting::ForecastRow>> series);

  // The series' rows in frame order, or nothing when it has no entry.
  std::optional<std::span<const forecasting::ForecastRow>> find(std::string_view id) const;
  const std::map<std::string, std::pair<std::size_t, std::size_t>, std::less<>>& ranges() const noexcept {
    return ranges_;
  }
  std::span<const forecasting::ForecastRow> rows(const std::pair<std::size_t, std::size_t>& range) const;
  bool empty() const noexcept { return ranges_.empty(); }

  friend bool operator==(const FittedRows& a, const FittedRows& b);

 private:
  std::shared_ptr<const void> owner_;
  const std::vector<forecasting::ForecastRow>* rows_ = nullptr;
  std::map<std::string, std::pair<std::size_t, std::size_t>, std::less<>> ranges_;
};

// The forecaster's whole state: its configuration and every fitted field, in the document's order.
struct NeuralPanelRecord {
  NeuralPanelConfig config;
  std::optional<StandardScaler> scaler;
  std::optional<forecasting::ForecastFrequency> frequency;
  std::map<std::string, forecasting::ForecastRow> last_rows;
  FittedRows fitted_rows;
  std::vector<std::string> series_ids;
  double global_level = 0.0;
  double global_slope = 0.0;
  std::map<std::string, double> local_levels;
  std::map<std::string, double> local_slopes;
  std::map<std::string, std::uint64_t> series_lengths;
  std::vector<double> trend_changepoints;
  std::vector<double> global_trend_coefficients;
  std::map<std::string, std::vector<double>> local_trend_coefficients;
  std::map<std::string, std::vector<double>> target_tails;  // standardised
  std::map<std::string, std::map<std::string, std::vector<double>>> lagged_covariate_tails;
  std::vector<double> ar_weights;
  std::map<std::string, double> covariate_weights;
  std::map<std::string, double> feature_weights;
  std::map<std::string, std::map<std::string, double>> local_feature_weights;
  std::optional<MlpState> ar_net;
  std::optional<MlpState> covar_net;
  std::vector<double> quantile_output_order;
  std::vector<double> quantile_residual_diffs;
  std::map<std::string, double> future_regressor_weights;
  std::vector<std::string> feature_schema;
  std::vector<FutureFeatureSpec> future_feature_specs;
  std::vector<double> feature_weight_values;
  std::map<std::string, std::vector<double>> local_feature_weight_values;
  std::map<std::string, std::map<std::string, double>> static_future_covariates;
  std::optional<std::string> train_cutoff;

  bool fitted() const noexcept { return scaler.has_value() && frequency.has_value(); }

  friend bool operator==(const NeuralPanelRecord&, const NeuralPanelRecord&) = default;
};

// The trend of a series at time index t (its row index), in standardised units. Piecewise-linear:
// shared plus local coefficients over [1, tn, max(tn - c, 0)...], tn = t / (L - 1) with L the
// series' length (0 when L <= 1). Off: the first shared coefficient (global_level without any) plus,
// unless shared globally, the series' first local one.
double neural_panel_trend_value(const NeuralPanelRecord& record, std::string_view series_id, std::uint64_t t);

class NeuralPanelForecaster final : public forecasting::CopyableForecastingModel<NeuralPanelForecaster> {
 public:
  // Validates the configuration (NeuralError); unfitted.
  explicit NeuralPanelForecaster(NeuralPanelConfig config);
  // A record as read from its document: nothing is validated until the next fit.
  explicit NeuralPanelForecaster(NeuralPanelRecord record) : record_(std::move(record)) {}

  void fit(const forecasting::ForecastFrame& frame) override;
  // "forecast horizon must be positive", "NeuralPanelForecaster must be fit before predict", then
  // the forecast's own messages. One prediction per series and step: the median.
  forecasting::ForecastResult predict(std::uint64_t horizon) const override;
  forecasting::ForecastResult predict_with_known_future(std::uint64_t horizon, const KnownFutureCovariates& known) const;
  // Every quantile level of every series and step (horizon 0: empty lists).
  NeuralPanelQuantilePaths forecast_quantiles(std::uint64_t horizon, const KnownFutureCovariates* known) const;
  // {"quantile_levels", "series"}: indented text.
  std::string quantiles_json(std::uint64_t horizon) const;
  // The trend, feature and network parts of every forecast step and of every fitted row.
  json::Value components(std::uint64_t horizon, const KnownFutureCovariates* known) const;
  json::Value history_components() const;
  std::string history_components_json() const;
  std::string_view name() const override { return "neural_panel"; }
  json::Value metadata_json() const override;

  // The document: indented, every key; non-finite numbers are refused (serialization error).
  std::string to_json() const;
  // Reads a document (serialization error with the reader's message); the stored backend is
  // resolved again on this machine, a backend it lacks giving the CPU.
  static NeuralPanelForecaster from_json(std::string_view text);

  const NeuralPanelRecord& record() const noexcept { return record_; }
  const NeuralPanelConfig& config() const noexcept { return record_.config; }
  bool is_fitted() const noexcept { return record_.fitted(); }

 private:
  NeuralPanelRecord record_;
};

}  // namespace vantrel::neural

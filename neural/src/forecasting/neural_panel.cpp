// The neural panel forecaster: construction, fit (committed whole on success) and the forecast core
// with its point predictions.

#include "vantrel/neural/forecasting/neural_panel.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "forecasting/neural_panel_internal.hpp"
#include "numeric.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/forecasting/frequency.hpp"
#include "vantrel/neural/error.hpp"
#include "vantrel/neural/forecasting/neural_panel_network.hpp"
#include "vantrel/neural/forecasting/neural_panel_steps.hpp"

namespace vantrel::neural {

using detail::fail_invalid_input;
using forecasting::ForecastRow;
using forecasting::ForecastTimestamp;

// ---- fitted rows ----

FittedRows FittedRows::of_frame(const forecasting::ForecastFrame& frame) {
  FittedRows out;
  auto owner = std::make_shared<const forecasting::ForecastFrame>(frame);
  out.rows_ = &owner->rows();
  out.owner_ = std::move(owner);
  for (const forecasting::SeriesRange& range : frame.series()) {
    out.ranges_.insert_or_assign(frame.series_id(range), std::make_pair(range.begin, range.end));
  }
  return out;
}

FittedRows FittedRows::of_series(std::map<std::string, std::vector<ForecastRow>> series) {
  FittedRows out;
  auto rows = std::make_shared<std::vector<ForecastRow>>();
  for (auto& [id, list] : series) {
    const std::size_t begin = rows->size();
    for (ForecastRow& row : list) rows->push_back(std::move(row));
    out.ranges_.insert_or_assign(id, std::make_pair(begin, rows->size()));
  }
  out.rows_ = rows.get();
  out.owner_ = std::move(rows);
  return out;
}

std::optional<std::span<const ForecastRow>> FittedRows::find(std::string_view id) const {
  const auto found = ranges_.find(id);
  if (found == ranges_.end()) return std::nullopt;
  return rows(found->second);
}

std::span<const ForecastRow> FittedRows::rows(const std::pair<std::size_t, std::size_t>& range) const {
  if (rows_ == nullptr) return {};
  return std::span<const ForecastRow>(*rows_).subspan(range.first, range.second - range.first);
}

bool operator==(const FittedRows& a, const FittedRows& b) {
  if (a.ranges_.size() != b.ranges_.size()) return false;
  for (auto ia = a.ranges_.begin(), ib = b.ranges_.begin(); ia != a.ranges_.end(); ++ia, ++ib) {
    if (ia->first != ib->first) return false;
    const std::span<const ForecastRow> ra = a.rows(ia->second);
    const std::span<const ForecastRow> rb = b.rows(ib->second);
    if (!std::equal(ra.begin(), ra.end(), rb.begin(), rb.end())) return false;
  }
  return true;
}

// ---- construction and fit ----

NeuralPanelForecaster::NeuralPanelForecaster(NeuralPanelConfig config) {
  validate_neural_panel_config(config);
  record_.config = std::move(config);
}

void NeuralPanelForecaster::fit(const forecasting::ForecastFrame& frame) {
  NeuralPanelRecord fitted;
  try {
    fitted = detail::fit_neural_panel(record_.config, frame);
  } catch (const NeuralError& error) {
    fail_invalid_input(error.what());
  }
  record_ = std::move(fitted);
}

// ---- forecast core ----

namespace {

const KnownFutureCovariates::mapped_type* series_known(const KnownFutureCovariates* known, const std::string& id) {
  if (known == nullptr) return nullptr;
  const auto found = known->find(id);
  return found == known->end() ? nullptr : &found->second;
}

const forecasting::Covariates* step_known(const KnownFutureCovariates::mapped_type* series, ForecastTimestamp t) {
  if (series == nullptr) return nullptr;
  const auto found = series->find(t);
  return found == series->end() ? nullptr : &found->second;
}

std::vector<std::vector<double>> network_outputs(const MlpState& network, const std::vector<std::vector<double>>& rows,
                                                 const accel::BackendSelection& backend) {
  try {
    return forward_panel_mlp_batch(network, rows, backend);
  } catch (const NeuralError& error) {
    fail_invalid_input(error.what());
  }
}

}  // namespace

NeuralPanelQuantilePaths NeuralPanelForecaster::forecast_quantiles(std::uint64_t horizon,
                                                                   const KnownFutureCovariates* known) const {
  const NeuralPanelRecord& r = record_;
  if (!r.fitted()) fail_invalid_input("NeuralPanelForecaster must be fit before predict");
  // Checked before anything is sized by the horizon.
  if (horizon > 2147483647ULL) fail_invalid_input("forecast horizon is too large");
  const NeuralPanelConfig& config = r.config;
  const std::size_t levels = config.quantiles.size();
  // Steps beyond the networks' horizon hold its last step, so no more than the horizon is kept.
  const std::uint64_t held = std::min<std::uint64_t>(config.n_forecasts, horizon);
  std::vector<detail::SeriesTrend> trends;
  trends.reserve(r.series_ids.size());
  for (const std::string& id : r.series_ids) trends.emplace_back(r, id);
  std::vector<std::vector<double>> adjustments(r.series_ids.size(), std::vector<double>(detail::allocatable<double>(held), 0.0));

  const auto add_network = [&](const std::optional<MlpState>& network, auto&& input_of) {
    if (!network) return;
    std::vector<std::vector<double>> rows;
    std::vector<std::size_t> owners;
    for (std::size_t s = 0; s < r.series_ids.size(); ++s) {
      if (std::optional<std::vector<double>> input = input_of(s)) {
        rows.push_back(std::move(*input));
        owners.push_back(s);
      }
    }
    const std::vector<std::vector<double>> outputs = network_outputs(*network, rows, config.backend);
    for (std::size_t i = 0; i < owners.size(); ++i) {
      std::vector<double>& adjustment = adjustments[owners[i]];
      for (std::size_t j = 0; j < adjustment.size(); ++j) {
        const std::size_t slot = j * levels;
        adjustment[j] = adjustment[j] + (slot < outputs[i].size() ? outputs[i][slot] : 0.0);
      }
    }
  };
  add_network(r.ar_net, [&](std::size_t s) -> std::optional<std::vector<double>> {
    const auto tail = r.target_tails.find(r.series_ids[s]);
    if (tail == r.target_tails.end()) return std::nullopt;
    return detail::neural_panel_ar_input_row(r, trends[s], tail->second);
  });
  add_network(r.covar_net, [&](std::size_t s) -> std::optional<std::vector<double>> {
    const auto tails = r.lagged_covariate_tails.find(r.series_ids[s]);
    if (tails == r.lagged_covariate_tails.end()) return std::nullopt;
    return lagged_regressor_input_row(config, tails->second);
  });

  NeuralPanelQuantilePaths paths;
  const double scale = r.scaler->scale;
  for (std::size_t s = 0; s < r.series_ids.size(); ++s) {
    const std::string& id = r.series_ids[s];
    const auto last = r.last_rows.find(id);
    if (last == r.last_rows.end()) fail_invalid_input("missing fitted timestamp tail for series '" + id + "'");
    const ForecastTimestamp origin = last->second.timestamp;
    if (horizon > 0) forecasting::advance_timestamp_by_frequency(origin, *r.frequency, horizon);
    const std::vector<double> weights = detail::effective_feature_weights(r, id);
    const auto statics_entry = r.static_future_covariates.find(id);
    const std::map<std::string, double>* statics =
        statics_entry == r.static_future_covariates.end() ? nullptr : &statics_entry->second;
    const auto* known_series = series_known(known, id);
    std::vector<std::vector<double>> steps;
    steps.reserve(forecasting::forecast_row_count(1, horizon));
    for (std::uint64_t h = 1; h <= horizon; ++h) {
      const ForecastTimestamp timestamp = forecasting::advance_timestamp_by_frequency(origin, *r.frequency, h);
      const forecasting::Covariates* covariates = step_known(known_series, timestamp);
      double additive = 0.0;
      double multiplied = 0.0;
      for (std::size_t i = 0; i < r.future_feature_specs.size(); ++i) {
        const FutureFeatureSpec& spec = r.future_feature_specs[i];
        const FeatureValue v =
            feature_value_for_step(spec, timestamp, covariates, statics, config.custom_seasonality_conditions);
        if (v.error) fail_invalid_input(*v.error);
        if (feature_component_mode(spec) == NeuralPanelComponentMode::Additive) {
          additive += v.value * weights[i];
        } else {
          multiplied += v.value * weights[i];
        }
      }
      const double trend = trends[s].at(detail::step_index(trends[s].length(), h));
      const std::vector<double>& adjustment = adjustments[s];
      const double d = adjustment.empty() ? 0.0 : adjustment[std::min<std::uint64_t>(h, adjustment.size()) - 1];
      const double z = ((multiplied * trend) + (additive + trend)) + d;
      std::vector<double> values = quantile_values(config.quantiles, r.scaler->restore(z), r.quantile_output_order,
                                                   r.quantile_residual_diffs, scale);
      repair_quantile_order(values);
      steps.push_back(std::move(values));
    }
    paths.insert_or_assign(id, std::move(steps));
  }
  return paths;
}

namespace {

forecasting::ForecastResult predictions_of(const NeuralPanelRecord& r, const NeuralPanelQuantilePaths& paths) {
  const std::size_t median = median_position(r.config.quantiles);
  std::vector<forecasting::ForecastPrediction> predictions;
  for (const auto& [id, steps] : paths) {
    const auto last = r.last_rows.find(id);
    if (last == r.last_rows.end()) fail_invalid_input("missing fitted timestamp tail for series '" + id + "'");
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const std::uint64_t h = i + 1;
      const double mean = median < steps[i].size() ? steps[i][median] : std::numeric_limits<double>::quiet_NaN();
      predictions.push_back(forecasting::ForecastPrediction{
          id, forecasting::advance_timestamp_by_frequency(last->second.timestamp, *r.frequency, h), h, "neural_panel",
          mean});
    }
  }
  return forecasting::forecast_result_from_predictions(std::move(predictions));
}

}  // namespace

forecasting::ForecastResult NeuralPanelForecaster::predict(std::uint64_t horizon) const {
  if (horizon == 0) fail_invalid_input("forecast horizon must be positive");
  if (!record_.frequency) fail_invalid_input("NeuralPanelForecaster must be fit before predict");
  return predictions_of(record_, forecast_quantiles(horizon, nullptr));
}

forecasting::ForecastResult NeuralPanelForecaster::predict_with_known_future(std::uint64_t horizon,
                                                                             const KnownFutureCovariates& known) const {
  if (horizon == 0) fail_invalid_input("forecast horizon must be positive");
  if (!record_.frequency) fail_invalid_input("NeuralPanelForecaster must be fit before predict");
  return predictions_of(record_, forecast_quantiles(horizon, &known));
}

}  // namespace vantrel::neural

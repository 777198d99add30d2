// The JSON views of a neural panel forecaster: the decomposition of forecast steps and of fitted
// rows, the metadata report and the quantile forecasts.

#include <algorithm>
#include <cmath>
#include <utility>

#include "forecasting/neural_panel_internal.hpp"
#include "vantrel/accel/selection_json.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/forecasting/frequency.hpp"
#include "vantrel/json/codec.hpp"
#include "vantrel/neural/error.hpp"
#include "vantrel/neural/forecasting/neural_panel.hpp"
#include "vantrel/neural/forecasting/neural_panel_json.hpp"
#include "vantrel/neural/forecasting/neural_panel_network.hpp"
#include "vantrel/neural/forecasting/neural_panel_steps.hpp"
#include "vantrel/neural/forecasting/records_json.hpp"

namespace vantrel::neural {

using detail::fail_invalid_input;
using forecasting::ForecastRow;
using forecasting::ForecastTimestamp;

namespace {

json::Array numbers(const std::vector<double>& values) {
  json::Array out;
  out.reserve(values.size());
  for (const double v : values) out.emplace_back(v);
  return out;
}

template <class T>
json::Object object_of(const std::map<std::string, T>& values) {
  json::Object out;
  for (const auto& [key, value] : values) {
    if constexpr (std::is_same_v<T, std::vector<double>>) {
      out.emplace(key, numbers(value));
    } else if constexpr (std::is_arithmetic_v<T>) {
      out.emplace(key, json::Value(value));
    } else {
      out.emplace(key, object_of(value));
    }
  }
  return out;
}

// The trend-scaled terms of one series at one timestamp.
struct FeatureComponents {
  double additive_total = 0.0;
  double multiplicative_total = 0.0;
  json::Object additive;
  json::Object multiplicative;
};

FeatureComponents feature_components(const NeuralPanelRecord& r, const std::vector<double>& weights,
                                     ForecastTimestamp timestamp, const forecasting::Covariates* known,
                                     const std::map<std::string, double>* statics, double trend, double scale) {
  FeatureComponents out;
  for (std::size_t i = 0; i < r.future_feature_specs.size(); ++i) {
    const FutureFeatureSpec& spec = r.future_feature_specs[i];
    const FeatureValue v =
        feature_value_for_step(spec, timestamp, known, statics, r.config.custom_seasonality_conditions);
    if (v.error) fail_invalid_input(*v.error);
    if (feature_component_mode(spec) == NeuralPanelComponentMode::Additive) {
      const double u = v.value * weights[i];
      out.additive_total += u;
      out.additive.insert_or_assign(feature_name(spec), json::Value(u * scale));
    } else {
      const double u = (v.value * trend) * weights[i];
      out.multiplicative_total += u;
      out.multiplicative.insert_or_assign(feature_name(spec), json::Value(u * scale));
    }
  }
  return out;
}

std::vector<double> evaluate_panel_network(const MlpState& network, std::span<const double> input,
                                           const accel::BackendSelection& backend) {
  try {
    return forward_panel_mlp_row(network, input, backend);
  } catch (const NeuralError& error) {
    fail_invalid_input(error.what());
  }
}

double slot_value(const std::vector<double>& outputs, std::size_t slot) {
  return slot < outputs.size() ? outputs[slot] : 0.0;
}

// The parts every row of both views shares.
void fill_components(json::Object& row, const FeatureComponents& features, double trend, double ar, double cov,
                     const StandardScaler& scaler) {
  row.insert_or_assign("trend", json::Value(scaler.restore(trend)));
  json::Object contributions;
  contributions.emplace("additive", features.additive);
  contributions.emplace("multiplicative", features.multiplicative);
  row.insert_or_assign("feature_contributions", json::Value(std::move(contributions)));
  row.insert_or_assign("additive_total", json::Value(features.additive_total * scaler.scale));
  row.insert_or_assign("multiplicative_total", json::Value(features.multiplicative_total * scaler.scale));
  row.insert_or_assign("ar_component", json::Value(ar * scaler.scale));
  row.insert_or_assign("lagged_regressor_component", json::Value(cov * scaler.scale));
}

const std::map<std::string, double>* statics_of(const NeuralPanelRecord& r, const std::string& id) {
  const auto found = r.static_future_covariates.find(id);
  return found == r.static_future_covariates.end() ? nullptr : &found->second;
}

}  // namespace

json::Value NeuralPanelForecaster::components(std::uint64_t horizon, const KnownFutureCovariates* known) const {
  const NeuralPanelRecord& r = record_;
  if (horizon == 0) fail_invalid_input("forecast horizon must be positive");
  if (!r.fitted()) fail_invalid_input("NeuralPanelForecaster must be fit before predict");
  const NeuralPanelConfig& config = r.config;
  const std::size_t levels = config.quantiles.size();
  const StandardScaler& scaler = *r.scaler;
  json::Object series;
  for (const std::string& id : r.series_ids) {
    const auto last = r.last_rows.find(id);
    if (last == r.last_rows.end()) fail_invalid_input("missing fitted timestamp tail for series '" + id + "'");
    const ForecastTimestamp origin = last->second.timestamp;
    forecasting::advance_timestamp_by_frequency(origin, *r.frequency, horizon);
    const detail::SeriesTrend trend(r, id);
    std::vector<double> ar_out;
    if (r.ar_net) {
      const auto tail = r.target_tails.find(id);
      if (tail == r.target_tails.end()) fail_invalid_input("missing fitted target tail for series '" + id + "'");
      ar_out = evaluate_panel_network(*r.ar_net, detail::neural_panel_ar_input_row(r, trend, tail->second), config.backend);
    }
    std::vector<double> cov_out;
    if (r.covar_net) {
      const auto tails = r.lagged_covariate_tails.find(id);
      if (tails == r.lagged_covariate_tails.end()) {
        fail_invalid_input("missing fitted lagged covariate tail for series '" + id + "'");
      }
      cov_out = evaluate_panel_network(*r.covar_net, lagged_regressor_input_row(config, tails->second), config.backend);
    }
    const std::vector<double> weights = detail::effective_feature_weights(r, id);
    const std::map<std::string, double>* statics = statics_of(r, id);
    const KnownFutureCovariates::mapped_type* known_series = nullptr;
    if (known != nullptr) {
      const auto found = known->find(id);
      if (found != known->end()) known_series = &found->second;
    }
    json::Array rows;
    rows.reserve(forecasting::forecast_row_count(1, horizon));
    for (std::uint64_t h = 1; h <= horizon; ++h) {
      const ForecastTimestamp timestamp = forecasting::advance_timestamp_by_frequency(origin, *r.frequency, h);
      const forecasting::Covariates* covariates = nullptr;
      if (known_series != nullptr) {
        const auto found = known_series->find(timestamp);
        if (found != known_series->end()) covariates = &found->second;
      }
      const double t = trend.at(detail::step_index(trend.length(), h));
      const FeatureComponents features = feature_components(r, weights, timestamp, covariates, statics, t, scaler.scale);
      // The networks' outputs as the forecast reads them: the first slot of the step, the last
      // step held beyond the networks' horizon.
      const std::uint64_t step = std::min<std::uint64_t>(h, config.n_forecasts);
      const std::size_t slot = step == 0 ? SIZE_MAX : static_cast<std::size_t>((step - 1) * levels);
      const double ar = slot_value(ar_out, slot);
      const double cov = slot_value(cov_out, slot);
      const double z = (((t + features.additive_total) + features.multiplicative_total) + ar) + cov;
      const double prediction = scaler.scale * z + scaler.mean;
      std::vector<double> quantiles =
          quantile_values(config.quantiles, prediction, r.quantile_output_order, r.quantile_residual_diffs, scaler.scale);
      repair_quantile_order(quantiles);
      json::Object row;
      row.emplace("timestamp", json::Value(forecasting::format_forecast_timestamp(timestamp)));
      row.emplace("horizon", json::Value(h));
      fill_components(row, features, t, ar, cov, scaler);
      row.emplace("median_scaled", json::Value(z));
      row.emplace("prediction", json::Value(prediction));
      row.emplace("quantiles", json::Value(numbers(quantiles)));
      rows.emplace_back(std::move(row));
    }
    series.insert_or_assign(id, json::Value(std::move(rows)));
  }
  json::Object out;
  out.emplace("quantile_levels", json::Value(numbers(config.quantiles)));
  out.emplace("series", json::Value(std::move(series)));
  return out;
}

json::Value NeuralPanelForecaster::history_components() const {
  const NeuralPanelRecord& r = record_;
  if (!r.fitted()) fail_invalid_input("NeuralPanelForecaster must be fit before predict");
  const NeuralPanelConfig& config = r.config;
  const StandardScaler& scaler = *r.scaler;
  json::Object series;
  for (const std::string& id : r.series_ids) {
    const std::optional<std::span<const ForecastRow>> rows = r.fitted_rows.find(id);
    if (!rows) fail_invalid_input("missing fitted rows for series '" + id + "'");
    const detail::SeriesTrend trend(r, id);
    const std::vector<double> weights = detail::effective_feature_weights(r, id);
    const std::map<std::string, double>* statics = statics_of(r, id);
    json::Array out_rows;
    std::vector<double> lags;
    for (std::size_t i = 0; i < rows->size(); ++i) {
      const ForecastRow& row = (*rows)[i];
      const double t = trend.at(i);
      const FeatureComponents features =
          feature_components(r, weights, row.timestamp, &row.covariates, statics, t, scaler.scale);
      double ar = 0.0;
      double cov = 0.0;
      if (i >= config.n_lags) {
        if (r.ar_net) {
          lags.clear();
          for (std::size_t j = i - config.n_lags; j < i; ++j) lags.push_back(scaler.standardize((*rows)[j].target) - trend.at(j));
          ar = slot_value(evaluate_panel_network(*r.ar_net, lags, config.backend), 0);
        }
        if (r.covar_net) {
          lags.clear();
          for (const auto& [name, count] : config.lagged_regressors) {
            for (std::size_t j = i - std::min<std::uint64_t>(count, i); j < i; ++j) {
              lags.push_back(covariate_value((*rows)[j].covariates, name).value_or(0.0));
            }
          }
          cov = slot_value(evaluate_panel_network(*r.covar_net, lags, config.backend), 0);
        }
      }
      const double z = (((t + features.additive_total) + features.multiplicative_total) + ar) + cov;
      const double fitted = scaler.restore(z);
      std::vector<double> quantiles =
          quantile_values(config.quantiles, fitted, r.quantile_output_order, r.quantile_residual_diffs, scaler.scale);
      repair_quantile_order(quantiles);
      json::Object out;
      out.emplace("series_id", json::Value(id));
      out.emplace("timestamp", json::Value(forecasting::format_forecast_timestamp(row.timestamp)));
      out.emplace("index", json::Value(static_cast<std::uint64_t>(i)));
      out.emplace("actual", json::Value(row.target));
      out.emplace("fitted", json::Value(fitted));
      out.emplace("residual", json::Value(row.target - fitted));
      fill_components(out, features, t, ar, cov, scaler);
      out.emplace("prediction", json::Value(fitted));
      out.emplace("quantiles", json::Value(numbers(quantiles)));
      out_rows.emplace_back(std::move(out));
    }
    series.insert_or_assign(id, json::Value(std::move(out_rows)));
  }
  json::Object out;
  out.emplace("quantile_levels", json::Value(numbers(config.quantiles)));
  out.emplace("series", json::Value(std::move(series)));
  return out;
}

std::string NeuralPanelForecaster::history_components_json() const {
  return json::to_string_pretty(history_components());
}

std::string NeuralPanelForecaster::quantiles_json(std::uint64_t horizon) const {
  const NeuralPanelQuantilePaths paths = forecast_quantiles(horizon, nullptr);
  json::Object series;
  for (const auto& [id, steps] : paths) {
    json::Array list;
    for (const std::vector<double>& step : steps) list.emplace_back(numbers(step));
    series.emplace(id, json::Value(std::move(list)));
  }
  json::Object out;
  out.emplace("quantile_levels", json::Value(numbers(record_.config.quantiles)));
  out.emplace("series", json::Value(std::move(series)));
  return json::to_string_pretty(json::Value(std::move(out)));
}

json::Value NeuralPanelForecaster::metadata_json() const {
  const NeuralPanelRecord& r = record_;
  const NeuralPanelConfig& config = r.config;
  json::Object params;
  params.emplace("ar_net", r.ar_net ? mlp_state_to_value(*r.ar_net) : json::Value());
  params.emplace("ar_weights", numbers(r.ar_weights));
  params.emplace("covar_net", r.covar_net ? mlp_state_to_value(*r.covar_net) : json::Value());
  params.emplace("future_regressor_weights", object_of(r.future_regressor_weights));
  params.emplace("global_level", json::Value(r.global_level));
  params.emplace("global_slope", json::Value(r.global_slope));
  params.emplace("global_trend_coefficients", numbers(r.global_trend_coefficients));
  params.emplace("lagged_regressor_weights", object_of(r.covariate_weights));
  params.emplace("local_levels", object_of(r.local_levels));
  params.emplace("local_nonstationary_feature_weights", object_of(r.local_feature_weights));
  params.emplace("local_slopes", object_of(r.local_slopes));
  params.emplace("local_trend_coefficients", object_of(r.local_trend_coefficients));
  params.emplace("nonstationary_feature_weights", object_of(r.feature_weights));
  params.emplace("quantile_output_order", numbers(r.quantile_output_order));
  params.emplace("quantile_residual_diffs", numbers(r.quantile_residual_diffs));
  params.emplace("series_lengths", object_of(r.series_lengths));
  params.emplace("target_tails", object_of(r.target_tails));
  params.emplace("trend_changepoints", numbers(r.trend_changepoints));

  json::Object lag_config;
  lag_config.emplace("lagged_regressors", object_of(config.lagged_regressors));
  lag_config.emplace("n_lags", json::Value(config.n_lags));
  json::Array schema;
  for (const std::string& name : r.feature_schema) schema.emplace_back(name);
  json::Array ids;
  for (const std::string& id : r.series_ids) ids.emplace_back(id);

  json::Object out;
  out.emplace("changepoints", json::Value(config.n_changepoints));
  out.emplace("component_params", json::Value(std::move(params)));
  out.emplace("config", neural_panel_config_to_value(config));
  out.emplace("feature_schema", json::Value(std::move(schema)));
  out.emplace("lag_config", json::Value(std::move(lag_config)));
  out.emplace("model", json::Value("neural_panel"));
  if (r.scaler) {
    out.emplace("normalization", json::Value(json::Object{{"center", json::Value(r.scaler->mean)},
                                                          {"scale", json::Value(r.scaler->scale)}}));
  } else {
    out.emplace("normalization", json::Value());
  }
  out.emplace("quantiles", numbers(config.quantiles));
  out.emplace("seed", json::Value(config.seed));
  out.emplace("series_id_map", json::Value(std::move(ids)));
  out.emplace("static_future_covariates", object_of(r.static_future_covariates));
  out.emplace("train_cutoff", r.train_cutoff ? json::Value(*r.train_cutoff) : json::Value());
  return out;
}

}  // namespace vantrel::neural

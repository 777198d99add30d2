#include "vantrel/geo_st/graph_transformer/prediction.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>

#include "engine_support.hpp"
#include "graph_artifacts/compatibility_texts.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/geo_st/error.hpp"
#include "vantrel/geo_st/graph_transformer/compatibility.hpp"
#include "vantrel/geo_st/graph_transformer/inference.hpp"
#include "vantrel/geo_st/graph_transformer/layout.hpp"

namespace vantrel::geo_st {

namespace {

void require_fitted(const PaperGraphTransformerForecaster& model) {
  if (!model.trainable_state || !model.adjacency) throw GeoStError::not_fit();
}

bool is_fusion(const PaperGraphTransformerForecaster& model) {
  return model.config.profile == GraphTransformerProfile::LongShortFusion;
}

}  // namespace

double advance_time_of_day_phase(double phase, double step) {
  const double r = std::fmod(phase + step, 1.0);
  return r < 0.0 ? r + 1.0 : r;
}

void check_graph_transformer_for_use(const PaperGraphTransformerForecaster& model) {
  if (model.shared_segments_missing) throw GeoStError::invalid_frame(std::string(missing_shared_segments_text));
  check_paper_graph_transformer_config(model.config);
  check_artifact_compatibility(model);
  const TrainableGraphTransformerState& state = *model.trainable_state;
  validate_csr_adjacency(*model.adjacency, state.nodes);
  // The long-short fusion profile encodes its window in whole patches and needs at least one.
  const bool no_patch = is_fusion(model) && model.config.lookback < patch_length(state.periodicity);
  if (model.history.size() < model.config.lookback || model.horizon == 0 || state.experts == 0 ||
      state.graph_order == 0 || no_patch) {
    throw GeoStError::invalid_frame(std::string(incompatible_artifact_text));
  }
}

ForecastRows predict_paper_graph_transformer(const PaperGraphTransformerForecaster& model, std::uint64_t horizon) {
  if (horizon == 0) throw GeoStError::invalid_frame("prediction horizon must be positive");
  require_fitted(model);
  check_graph_transformer_for_use(model);
  const TrainableGraphTransformerState& state = *model.trainable_state;
  const std::size_t lookback = model.config.lookback;
  const ComputeBackendSelection selection = model.config.backend;
  // A horizon no memory can hold fails before the first pass.
  require_forecast_rows(horizon, state.nodes, "nodes");
  ForecastRows forecast;
  forecast.reserve(horizon);

  // Passes read only the last `lookback` rows: the working history keeps those and counts the
  // rows dropped before them, so every window's origin is its position in the full history.
  const std::size_t total = model.history.size();
  ForecastRows work(model.history.end() - static_cast<std::ptrdiff_t>(lookback), model.history.end());
  std::optional<ForecastRows> phases;
  if (model.history_time_features) {
    phases.emplace(model.history_time_features->end() - static_cast<std::ptrdiff_t>(lookback),
                   model.history_time_features->end());
  }
  std::uint64_t dropped = total - lookback;
  const double delta = 1.0 / static_cast<double>(model.config.periodicity);
  while (forecast.size() < horizon) {
    accel::check_interrupt();
    const std::uint64_t origin = dropped;
    std::optional<std::span<const std::vector<double>>> phase_rows;
    if (phases) phase_rows = std::span<const std::vector<double>>(*phases);
    const ForecastRows pass = run_graph_transformer_inference(state, model.config.profile, work, lookback,
                                                             *model.adjacency, origin, selection, phase_rows);
    const std::vector<double> last = work.back();
    const std::size_t take = std::min<std::size_t>(horizon - forecast.size(), pass.size());
    for (std::size_t k = 0; k < take; ++k) {
      std::vector<double> row;
      if (is_fusion(model)) {
        row = pass[k];
      } else {
        row.resize(std::min(pass[k].size(), last.size()));
        for (std::size_t i = 0; i < row.size(); ++i) row[i] = pass[k][i] + last[i];
      }
      forecast.push_back(row);
      work.erase(work.begin());
      work.push_back(std::move(row));
      ++dropped;
      if (phases) {
        std::vector<double> next = phases->back();
        for (double& p : next) p = advance_time_of_day_phase(p, delta);
        phases->erase(phases->begin());
        phases->push_back(std::move(next));
      }
    }
    if (take == 0) throw GeoStError::invalid_frame(std::string(incompatible_artifact_text));
  }
  for (auto& row : forecast) {
    for (double& v : row) v = v * model.target_scale + model.target_mean;
  }
  return forecast;
}

ForecastRows predict_median_forecast(const PaperGraphTransformerForecaster& model, std::uint64_t horizon) {
  return predict_paper_graph_transformer(model, horizon);
}

ForecastRows predict_owned_nodes(const PaperGraphTransformerForecaster& model, std::uint64_t horizon) {
  ForecastRows forecast = predict_paper_graph_transformer(model, horizon);
  if (model.owner_mask.size() != model.node_ids.size()) {
    throw GeoStError::invalid_frame("artifact is missing the required owner mask; refit this model");
  }
  for (auto& row : forecast) {
    std::vector<double> owned;
    for (std::size_t i = 0; i < row.size() && i < model.owner_mask.size(); ++i) {
      if (model.owner_mask[i]) owned.push_back(row[i]);
    }
    row = std::move(owned);
  }
  return forecast;
}

double score_paper_graph_transformer(const PaperGraphTransformerForecaster& model, const ForecastRows& actual) {
  if (actual.empty()) throw GeoStError::invalid_frame("actual horizon cannot be empty");
  const ForecastRows forecast = predict_paper_graph_transformer(model, actual.size());
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t j = 0; j < forecast.size() && j < actual.size(); ++j) {
    if (forecast[j].size() != actual[j].size()) {
      throw GeoStError::invalid_frame("prediction and actual rows must have the same width");
    }
    for (std::size_t i = 0; i < actual[j].size(); ++i) {
      const double d = forecast[j][i] - actual[j][i];
      sum += d * d;
      ++count;
    }
  }
  return std::sqrt(sum / static_cast<double>(count));
}

std::pair<std::uint64_t, ForecastRows> compute_historical_fits(const PaperGraphTransformerForecaster& model) {
  require_fitted(model);
  check_graph_transformer_for_use(model);
  const std::size_t lookback = model.config.lookback;
  const ForecastRows& history = model.history;
  ForecastRows fits;
  if (history.size() <= lookback) return {lookback, fits};
  const TrainableGraphTransformerState& state = *model.trainable_state;
  for (std::size_t p = lookback; p < history.size(); ++p) {
    accel::check_interrupt();
    const std::span<const std::vector<double>> window(history.data() + (p - lookback), lookback);
    std::optional<std::span<const std::vector<double>>> phases;
    if (model.history_time_features) {
      phases = std::span<const std::vector<double>>(model.history_time_features->data() + (p - lookback), lookback);
    }
    const ForecastRows pass = run_graph_transformer_inference(state, model.config.profile, window, lookback,
                                                             *model.adjacency, p - lookback, model.config.backend, phases);
    if (pass.empty()) throw GeoStError::invalid_frame("LSTTN historical fit returned no horizon");
    const std::vector<double>& r = pass.front();
    const std::vector<double>& last = history[p - 1];
    std::vector<double> row(std::min(r.size(), last.size()));
    for (std::size_t i = 0; i < row.size(); ++i) {
      const double v = is_fusion(model) ? r[i] : r[i] + last[i];
      row[i] = v * model.target_scale + model.target_mean;
    }
    fits.push_back(std::move(row));
  }
  return {lookback, fits};
}

}  // namespace vantrel::geo_st

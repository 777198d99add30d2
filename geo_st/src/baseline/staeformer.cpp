#include "vantrel/geo_st/staeformer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "baseline/checks.hpp"
#include "baseline/numeric.hpp"
#include "baseline/windowed.hpp"
#include "engine_support.hpp"
#include "vantrel/geo_st/error.hpp"

namespace vantrel::geo_st {

namespace {

constexpr std::uint64_t query_seed = 0x94d049bb133111ebULL;
constexpr std::uint64_t key_seed = 0x2545f4914f6cdd1dULL;

double attention_pool(std::span<const double> series, std::span<const double> query, std::span<const double> key,
                      std::vector<double>& scores) {
  const std::size_t m = std::min({series.size(), query.size(), key.size()});
  if (m == 0) return 0.0;
  scores.resize(m);
  double top = -std::numeric_limits<double>::infinity();
  for (std::size_t t = 0; t < m; ++t) {
    scores[t] = std::tanh(query[t] * series[t] + key[t]);
    if (scores[t] > top) top = scores[t];
  }
  double total = 0.0;
  for (std::size_t t = 0; t < m; ++t) {
    scores[t] = std::exp(scores[t] - top);
    total += scores[t];
  }
  const double divisor = total > 1e-12 ? total : 1e-12;
  double pooled = 0.0;
  for (std::size_t t = 0; t < m; ++t) pooled += scores[t] / divisor * series[t];
  return pooled;
}

class StaeformerFeatures final : public WindowFeatures {
 public:
  StaeformerFeatures(std::size_t lookback, const Rows& queries, const Rows& keys, const std::vector<double>& spatial,
                     const ComputeBackendSelection& selection)
      : lookback_(lookback),
        heads_(queries.size()),
        width_(checked_sum(checked_product(queries.size(), 2), 3)),
        queries_(queries),
        keys_(keys),
        spatial_(spatial),
        selection_(selection) {
    for (std::size_t p = 0; p < lookback; ++p) positions_.push_back(p);
  }

  std::size_t lookback() const override { return lookback_; }
  std::size_t width() const override { return width_; }
  const std::vector<std::size_t>& diffused_positions() const override { return positions_; }
  bool accelerate(std::size_t nodes) const override {
    return !is_cpu_selection(selection_) && saturating_product(nodes, lookback_) >= 16384;
  }

  void build(std::span<const double* const> x, std::span<const double* const> nb, std::size_t nodes,
             std::span<double> out) const override {
    std::vector<double> own(lookback_);
    std::vector<double> neighbour(lookback_);
    std::vector<double> scores;
    for (std::size_t n = 0; n < nodes; ++n) {
      double* f = out.data() + n * width_;
      for (std::size_t t = 0; t < lookback_; ++t) {
        own[t] = x[t][n];
        neighbour[t] = nb[t][n];
      }
      f[0] = own[lookback_ - 1];
      f[1] = neighbour[lookback_ - 1];
      f[2] = 1.0;
      for (std::size_t i = 0; i < heads_; ++i) {
        f[3 + 2 * i] = attention_pool(own, queries_[i], keys_[i], scores);
        f[4 + 2 * i] = spatial_[i] * attention_pool(neighbour, queries_[i], keys_[i], scores);
      }
    }
  }

 private:
  std::size_t lookback_;
  std::size_t heads_;
  std::size_t width_;
  const Rows& queries_;
  const Rows& keys_;
  const std::vector<double>& spatial_;
  const ComputeBackendSelection& selection_;
  std::vector<std::size_t> positions_;
};

void check_config(const STAEformerConfig& config) {
  if (config.lookback == 0 || config.attention_heads == 0 || config.hidden_size == 0 || config.epochs == 0) {
    throw GeoStError::invalid_frame("lookback, attention_heads, hidden_size, and epochs must be positive");
  }
  require_positive_learning_rate(config.learning_rate);
}

void check_fitted(const STAEformerForecaster& model) {
  const STAEformerConfig& config = model.config;
  check_config(config);
  const std::size_t heads = config.attention_heads;
  const std::size_t lookback = config.lookback;
  const char* attention = "temporal_queries and temporal_keys must hold attention_heads rows of lookback values";
  if (model.temporal_queries.size() != heads || model.temporal_keys.size() != heads) refuse_inconsistent(attention);
  require_row_width(model.temporal_queries, lookback, attention);
  require_row_width(model.temporal_keys, lookback, attention);
  if (model.spatial_weights.size() != heads) refuse_inconsistent("spatial_weights must hold one value per attention head");
  check_stored_window_model({model.node_ids, *model.adjacency, model.horizon, model.weights,
                             saturating_sum(saturating_product(heads, 2), 3),
                             "every readout must hold 2 * attention_heads + 3 values", model.intercepts,
                             model.history, lookback});
}

}  // namespace

double temporal_attention_pool(const std::vector<double>& series, const std::vector<double>& query,
                               const std::vector<double>& key) {
  std::vector<double> scores;
  return attention_pool(series, query, key, scores);
}

STAEformerForecaster new_staeformer_forecaster(STAEformerConfig config) {
  check_config(config);
  STAEformerForecaster model;
  model.config = std::move(config);
  return model;
}

void fit_staeformer(STAEformerForecaster& model, const GraphTemporalFrame& frame) {
  const STAEformerConfig& config = model.config;
  check_config(config);
  const std::size_t lookback = config.lookback;
  const std::size_t horizon = frame.horizon;
  WindowFitStart start = start_window_fit(frame, lookback);
  const TargetStandardization standard = start.standard;
  Rows history = std::move(start.history);
  CsrAdjacency adjacency = std::move(start.adjacency);
  const std::size_t heads = config.attention_heads;
  // The readouts' normal equations are square in the feature width.
  const std::size_t width = saturating_sum(saturating_product(heads, 2), 3);
  require_capacity("attention_heads " + std::to_string(heads), {width, width}, sizeof(double));
  const double scale = 1.0 / std::sqrt(static_cast<double>(lookback));
  Rows queries = uniform_weight_rows(heads, lookback, query_seed, scale);
  Rows keys = uniform_weight_rows(heads, lookback, key_seed, scale);
  std::vector<double> spatial(heads);
  for (std::size_t i = 0; i < heads; ++i) spatial[i] = static_cast<double>(i) / static_cast<double>(heads) + 0.5;

  const StaeformerFeatures features(lookback, queries, keys, spatial, config.backend);
  Rows readouts = fit_window_readouts(features, history, adjacency, horizon, config.ridge, config.backend);
  require_finite_fit(standard.mean, standard.scale, history, readouts);

  STAEformerForecaster fitted;
  fitted.config = config;
  store_window_fit(fitted, frame, standard, std::move(adjacency), std::move(readouts), std::move(history));
  fitted.temporal_queries = std::move(queries);
  fitted.temporal_keys = std::move(keys);
  fitted.spatial_weights = std::move(spatial);
  model = std::move(fitted);
}

std::vector<std::vector<double>> predict_staeformer(const STAEformerForecaster& model, std::uint64_t steps) {
  require_window_prediction(!model.weights.empty(), model.adjacency.has_value(), steps);
  check_fitted(model);
  const StaeformerFeatures features(model.config.lookback, model.temporal_queries, model.temporal_keys,
                                    model.spatial_weights, model.config.backend);
  return predict_windowed(features, model.history, *model.adjacency, model.weights, model.intercepts,
                          model.target_mean, model.target_scale, model.config.backend, steps);
}

double score_staeformer(const STAEformerForecaster& model, const std::vector<std::vector<double>>& actual) {
  if (actual.empty()) throw GeoStError::invalid_frame("actual horizon cannot be empty");
  return window_rmse(predict_staeformer(model, actual.size()), actual);
}

std::string staeformer_backend_name(const STAEformerForecaster& model) { return model.config.backend.selected; }

std::vector<double> staeformer_window_features(const STAEformerForecaster& model,
                                               const std::vector<std::vector<double>>& window,
                                               const CsrAdjacency& adjacency) {
  require_lookback_window(window, model.config.lookback);
  const StaeformerFeatures features(model.config.lookback, model.temporal_queries, model.temporal_keys,
                                    model.spatial_weights, model.config.backend);
  return window_feature_block(features, window, adjacency, model.config.backend);
}

}  // namespace vantrel::geo_st

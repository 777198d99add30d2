#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "baseline/numeric.hpp"
#include "baseline/windowed_reference.hpp"
#include "test_panels.hpp"
#include "vantrel/geo_st/error.hpp"
#include "vantrel/geo_st/staeformer.hpp"

namespace vantrel::geo_st {
namespace {

using testing::refusal;

using testing::Rows;

STAEformerConfig staeformer_config(std::uint64_t lookback = 4, std::uint64_t heads = 3) {
  STAEformerConfig config;
  config.lookback = lookback;
  config.attention_heads = heads;
  config.backend = testing::cpu();
  return config;
}

CsrAdjacency staeformer_graph() {
  // Node 3 has no neighbours.
  return testing::graph_of(4, {{0, 1, 2.0}, {0, 2, -1.0}, {1, 0, 1.0}, {2, 2, 0.5}, {2, 1, 1.5}});
}

GraphTemporalFrame staeformer_frame(std::size_t times, std::uint64_t horizon) {
  return testing::frame_of(testing::autoregressive_panel(staeformer_graph(), times, 0.6, 0.3, 0.3, 21),
                           staeformer_graph(), horizon);
}

double reference_pool(const std::vector<double>& s, const std::vector<double>& q, const std::vector<double>& k) {
  const std::size_t m = std::min({s.size(), q.size(), k.size()});
  std::vector<double> score(m);
  double top = -INFINITY;
  for (std::size_t t = 0; t < m; ++t) top = std::max(top, score[t] = std::tanh(q[t] * s[t] + k[t]));
  double sum = 0.0;
  for (std::size_t t = 0; t < m; ++t) sum += score[t] = std::exp(score[t] - top);
  double out = 0.0;
  for (std::size_t t = 0; t < m; ++t) out += score[t] / std::max(sum, 1e-12) * s[t];
  return out;
}

Rows reference_features(const Rows& window, const CsrAdjacency& graph, const Rows& queries, const Rows& keys) {
  const std::size_t lookback = window.size();
  Rows nb;
  for (const auto& row : window) nb.push_back(testing::reference_product(graph, row));
  Rows out;
  for (std::size_t n = 0; n < window[0].size(); ++n) {
    std::vector<double> own, near;
    for (std::size_t t = 0; t < lookback; ++t) {
      own.push_back(window[t][n]);
      near.push_back(nb[t][n]);
    }
    std::vector<double> row = {own.back(), near.back(), 1.0};
    for (std::size_t i = 0; i < queries.size(); ++i) {
      row.push_back(reference_pool(own, queries[i], keys[i]));
      row.push_back((double(i) / double(queries.size()) + 0.5) * reference_pool(near, queries[i], keys[i]));
    }
    out.push_back(row);
  }
  return out;
}

TEST(STAEformerConstruction, RefusalsInOrder) {
  const std::string counts = "invalid graph temporal frame: lookback, attention_heads, hidden_size, and epochs must be positive";
  const std::string rate = "invalid graph temporal frame: learning_rate must be positive";
  struct Case {
    std::function<void(STAEformerConfig&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[](STAEformerConfig& c) { c.ridge = std::nan(""); }, ""},
      {[](STAEformerConfig& c) { c.learning_rate = std::numeric_limits<double>::denorm_min(); }, ""},
      {[](STAEformerConfig& c) { c.lookback = 0; c.learning_rate = -1; }, counts},
      {[](STAEformerConfig& c) { c.attention_heads = 0; }, counts},
      {[](STAEformerConfig& c) { c.hidden_size = 0; }, counts},
      {[](STAEformerConfig& c) { c.epochs = 0; }, counts},
      {[](STAEformerConfig& c) { c.learning_rate = 0.0; }, rate},
      {[](STAEformerConfig& c) { c.learning_rate = -INFINITY; }, rate},
  };
  for (const Case& c : cases) {
    STAEformerConfig config = staeformer_config();
    c.change(config);
    EXPECT_EQ(refusal([&] { new_staeformer_forecaster(config); }), c.message);
  }
}

TEST(STAEformerFit, ReadoutsSolveTheNormalEquationsOfRebuiltFeatures) {
  const GraphTemporalFrame frame = staeformer_frame(16, 3);
  STAEformerForecaster model = new_staeformer_forecaster(staeformer_config());
  fit_staeformer(model, frame);
  const Rows queries = testing::reference_weight_rows(3, 4, 0x94d049bb133111ebULL, 0.5);
  const Rows keys = testing::reference_weight_rows(3, 4, 0x2545f4914f6cdd1dULL, 0.5);
  EXPECT_EQ(model.temporal_queries, queries);
  EXPECT_EQ(model.temporal_keys, keys);
  EXPECT_EQ(model.spatial_weights, (std::vector<double>{0.5, 0.5 + 1.0 / 3.0, 0.5 + 2.0 / 3.0}));
  const TargetStandardization s = target_standardization(frame.target);
  const Rows history = standardize_rows(frame.target, s.mean, s.scale);
  EXPECT_EQ(model.history, history);
  EXPECT_EQ(model.weights,
            testing::reference_window_readouts(history, *model.adjacency, 4, 3, 0.0001,
                                               [&](const Rows& w, const CsrAdjacency& g) {
                                                 return reference_features(w, g, queries, keys);
                                               }));
  EXPECT_EQ(model.intercepts, std::vector<double>(3, 0.0));
  EXPECT_EQ(*model.adjacency, row_normalize_adjacency(frame.adjacency));
}

TEST(STAEformerFit, FourHeadsRampAndUnusedOptions) {
  STAEformerForecaster model = new_staeformer_forecaster(staeformer_config(4, 4));
  fit_staeformer(model, staeformer_frame(12, 2));
  EXPECT_EQ(model.spatial_weights, (std::vector<double>{0.5, 0.75, 1.0, 1.25}));
  STAEformerConfig other = staeformer_config(4, 4);
  other.hidden_size = 99;
  other.epochs = 3;
  other.learning_rate = 7.0;
  STAEformerForecaster changed = new_staeformer_forecaster(other);
  fit_staeformer(changed, staeformer_frame(12, 2));
  EXPECT_EQ(changed.weights, model.weights);
  EXPECT_EQ(predict_staeformer(changed, 3), predict_staeformer(model, 3));
}

TEST(STAEformerFit, LengthsAndFailuresLeaveTheModelAsItWas) {
  STAEformerForecaster model = new_staeformer_forecaster(staeformer_config());
  EXPECT_EQ(refusal([&] { fit_staeformer(model, staeformer_frame(6, 2)); }),
            "invalid graph temporal frame: target length must exceed lookback plus horizon");
  fit_staeformer(model, staeformer_frame(7, 2));  // two windows
  const STAEformerForecaster before = model;
  GraphTemporalFrame masked = staeformer_frame(12, 2);
  masked.target[3][0] = INFINITY;
  masked.target_mask = std::vector<std::vector<bool>>(12, std::vector<bool>(4, true));
  (*masked.target_mask)[3][0] = false;
  EXPECT_EQ(refusal([&] { fit_staeformer(model, masked); }),
            "invalid graph temporal frame: target values must be finite for this model");
  EXPECT_EQ(model, before);
  STAEformerConfig long_lookback = staeformer_config(std::numeric_limits<std::uint64_t>::max());
  STAEformerForecaster overflowing = new_staeformer_forecaster(long_lookback);
  EXPECT_EQ(refusal([&] { fit_staeformer(overflowing, staeformer_frame(12, 2)); }),
            "invalid graph temporal frame: target length must exceed lookback plus horizon");
}

TEST(STAEformerFeatures, PoolsAndLonelyNodes) {
  struct Case {
    std::vector<double> series, query, key;
    double pooled;
  };
  const std::vector<Case> cases = {
      {{1.0, 2.0}, {0.0, 0.0}, {0.0, 0.0}, 1.5},
      {{1.0, 2.0, 3.0}, {0.0}, {5.0, 5.0}, 1.0},
      {{}, {1.0}, {1.0}, 0.0},
      {{1.0, 2.0}, {1.0, 0.0}, {0.0, 0.0},
       (std::exp(0.0) * 1.0 + std::exp(0.0 - std::tanh(1.0)) * 2.0) / (1.0 + std::exp(-std::tanh(1.0)))},
  };
  for (const Case& c : cases) EXPECT_NEAR(temporal_attention_pool(c.series, c.query, c.key), c.pooled, 1e-15);

  STAEformerForecaster model = new_staeformer_forecaster(staeformer_config());
  fit_staeformer(model, staeformer_frame(12, 2));
  const Rows window(model.history.end() - 4, model.history.end());
  const std::vector<double> block = staeformer_window_features(model, window, *model.adjacency);
  const std::size_t width = 9;
  EXPECT_EQ(block[3 * width + 1], 0.0);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(block[3 * width + 4 + 2 * i], 0.0);
  EXPECT_EQ(block[3 * width + 0], window[3][3]);
}

TEST(STAEformerPredict, ConstantTargetAndScores) {
  const CsrAdjacency graph = testing::symmetric_ring(3);
  STAEformerForecaster model = new_staeformer_forecaster(staeformer_config());
  fit_staeformer(model, testing::frame_of(Rows(10, std::vector<double>(3, 2.5)), graph, 2));
  EXPECT_EQ(model.target_scale, 1e-6);
  for (const auto& row : predict_staeformer(model, 4)) {
    for (const double v : row) EXPECT_NEAR(v, 2.5, 1e-12);
  }

  STAEformerForecaster fitted = new_staeformer_forecaster(staeformer_config());
  fit_staeformer(fitted, staeformer_frame(14, 2));
  const Rows forecast = predict_staeformer(fitted, 3);
  Rows actual = forecast;
  actual[0][0] += 3.0;
  actual[2][3] -= 4.0;
  EXPECT_DOUBLE_EQ(score_staeformer(fitted, actual), std::sqrt(25.0 / 12.0));
  EXPECT_EQ(refusal([&] { score_staeformer(fitted, {}); }), "invalid graph temporal frame: actual horizon cannot be empty");
  actual[1].pop_back();
  EXPECT_EQ(refusal([&] { score_staeformer(fitted, actual); }),
            "invalid graph temporal frame: prediction and actual rows must have the same width");
  const STAEformerForecaster unfitted = new_staeformer_forecaster(staeformer_config());
  EXPECT_EQ(refusal([&] { predict_staeformer(unfitted, 1); }), "model must be fit before prediction");
  EXPECT_EQ(refusal([&] { score_staeformer(unfitted, {{1.0}}); }), "model must be fit before prediction");
  EXPECT_EQ(refusal([&] { predict_staeformer(fitted, 0); }),
            "invalid graph temporal frame: prediction horizon must be positive");
  EXPECT_EQ(staeformer_backend_name(fitted), "cpu");
}

TEST(STAEformerPredict, StoredModelsAreCheckedBeforeUse) {
  STAEformerForecaster fitted = new_staeformer_forecaster(staeformer_config());
  fit_staeformer(fitted, staeformer_frame(12, 2));
  const std::string inconsistent = "invalid graph temporal frame: stored model is inconsistent: ";
  struct Case {
    std::function<void(STAEformerForecaster&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[](STAEformerForecaster& m) { m.config.lookback = 0; },
       "invalid graph temporal frame: lookback, attention_heads, hidden_size, and epochs must be positive"},
      {[](STAEformerForecaster& m) { m.node_ids.clear(); }, inconsistent + "node_ids cannot be empty"},
      {[](STAEformerForecaster& m) { m.adjacency->data[0] = std::nan(""); }, "invalid graph temporal frame: CSR weights must be finite"},
      {[](STAEformerForecaster& m) { m.temporal_keys.pop_back(); },
       inconsistent + "temporal_queries and temporal_keys must hold attention_heads rows of lookback values"},
      {[](STAEformerForecaster& m) { m.config.lookback = 5; },
       inconsistent + "temporal_queries and temporal_keys must hold attention_heads rows of lookback values"},
      {[](STAEformerForecaster& m) { m.spatial_weights.pop_back(); },
       inconsistent + "spatial_weights must hold one value per attention head"},
      {[](STAEformerForecaster& m) { m.weights[0].pop_back(); },
       inconsistent + "every readout must hold 2 * attention_heads + 3 values"},
      {[](STAEformerForecaster& m) { m.intercepts.clear(); }, inconsistent + "intercepts must hold one value per readout"},
      {[](STAEformerForecaster& m) { m.history.resize(3); }, inconsistent + "history must hold at least lookback rows"},
      {[](STAEformerForecaster& m) { m.history[5].push_back(1.0); }, inconsistent + "history rows must hold one value per node"},
  };
  for (const Case& c : cases) {
    STAEformerForecaster model = fitted;
    c.change(model);
    EXPECT_EQ(refusal([&] { predict_staeformer(model, 2); }), c.message);
  }
}

TEST(STAEformerAccelerated, WebGpuJustAboveEachThresholdMatchesTheCpu) {
  if (!testing::webgpu_available()) GTEST_SKIP() << "no WebGPU device";
  // Affine scores at 1490 x 9 = 13410 stay, 1821 x 9 = 16389 go; window diffusion at N x L = 16384.
  for (const std::size_t nodes : {std::size_t{1821}, std::size_t{4096}}) {
    const CsrAdjacency graph = testing::symmetric_ring(nodes);
    const GraphTemporalFrame frame =
        testing::frame_of(testing::autoregressive_panel(graph, 9, 0.5, 0.4, 0.3, 2), graph, 2);
    STAEformerForecaster host = new_staeformer_forecaster(staeformer_config());
    STAEformerConfig config = staeformer_config();
    config.backend = resolve_compute_backend("webgpu", staeformer_operations);
    STAEformerForecaster device = new_staeformer_forecaster(config);
    fit_staeformer(host, frame);
    fit_staeformer(device, frame);
    const Rows a = predict_staeformer(host, 2);
    const Rows b = predict_staeformer(device, 2);
    for (std::size_t t = 0; t < a.size(); ++t) {
      for (std::size_t n = 0; n < a[t].size(); ++n) EXPECT_NEAR(a[t][n], b[t][n], 1e-4) << nodes;
    }
  }
}

}  // namespace
}  // namespace vantrel::geo_st

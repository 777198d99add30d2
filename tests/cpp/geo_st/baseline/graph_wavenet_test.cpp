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
#include "vantrel/geo_st/graph_wavenet.hpp"

namespace vantrel::geo_st {
namespace {

using testing::refusal;

using testing::Rows;

GraphWaveNetConfig wavenet_config(std::uint64_t lookback = 5, std::uint64_t depth = 3) {
  GraphWaveNetConfig config;
  config.lookback = lookback;
  config.dilation_depth = depth;
  config.backend = testing::cpu();
  return config;
}

CsrAdjacency wavenet_graph() { return testing::graph_of(4, {{0, 1, 2.0}, {1, 0, -1.0}, {2, 3, 1.0}, {3, 1, 0.5}}); }

GraphTemporalFrame wavenet_frame(std::size_t times, std::uint64_t horizon) {
  return testing::frame_of(testing::autoregressive_panel(wavenet_graph(), times, 0.6, 0.3, 0.3, 33), wavenet_graph(),
                           horizon);
}

// Taps at lags 1, 2, 4, ...; row 0 once the lag reaches the window.
Rows reference_features(const Rows& x, const CsrAdjacency& graph, std::size_t depth) {
  const std::size_t lookback = x.size();
  Rows out;
  for (std::size_t n = 0; n < x[0].size(); ++n) {
    const std::vector<double> latest = testing::reference_product(graph, x[lookback - 1]);
    std::vector<double> row = {x[lookback - 1][n], latest[n], 1.0};
    for (std::size_t k = 0; k < depth; ++k) {
      const double lag = std::ldexp(1.0, static_cast<int>(k));
      const std::size_t t = lag >= double(lookback) ? 0 : lookback - static_cast<std::size_t>(lag);
      const std::size_t p = t == 0 ? 0 : t - 1;
      const double nb = testing::reference_product(graph, x[t])[n];
      const double d = x[t][n] - x[p][n];
      row.push_back(std::tanh(x[t][n] + nb) * (1.0 / (1.0 + std::exp(-d))));
      row.push_back(x[t][n]);
      row.push_back(nb);
      row.push_back(d);
    }
    out.push_back(row);
  }
  return out;
}

TEST(GraphWaveNetConstruction, RefusalsInOrder) {
  const std::string counts = "invalid graph temporal frame: lookback, dilation_depth, hidden_size, and epochs must be positive";
  struct Case {
    std::function<void(GraphWaveNetConfig&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[](GraphWaveNetConfig& c) { c.ridge = -3.0; }, ""},
      {[](GraphWaveNetConfig& c) { c.dilation_depth = 0; c.learning_rate = 0.0; }, counts},
      {[](GraphWaveNetConfig& c) { c.lookback = 0; }, counts},
      {[](GraphWaveNetConfig& c) { c.hidden_size = 0; }, counts},
      {[](GraphWaveNetConfig& c) { c.epochs = 0; }, counts},
      {[](GraphWaveNetConfig& c) { c.learning_rate = std::nan(""); },
       "invalid graph temporal frame: learning_rate must be positive"},
  };
  for (const Case& c : cases) {
    GraphWaveNetConfig config = wavenet_config();
    c.change(config);
    EXPECT_EQ(refusal([&] { new_graph_wavenet_forecaster(config); }), c.message);
  }
}

TEST(GraphWaveNetFit, ReadoutsSolveTheNormalEquationsOfRebuiltFeatures) {
  struct Case {
    std::uint64_t lookback, depth;
  };
  // Lags 1, 2, 4 inside a window of 5; a window of one row (every tap row 0, every difference 0);
  // depth beyond 64, whose lags exceed any window.
  for (const Case c : {Case{5, 3}, Case{1, 2}, Case{3, 1}, Case{4, 70}}) {
    const GraphTemporalFrame frame = wavenet_frame(40, 2);
    GraphWaveNetForecaster model = new_graph_wavenet_forecaster(wavenet_config(c.lookback, c.depth));
    fit_graph_wavenet(model, frame);
    ASSERT_EQ(model.weights.size(), 2u);
    EXPECT_EQ(model.weights[0].size(), 4 * c.depth + 3);
    const TargetStandardization s = target_standardization(frame.target);
    const Rows history = standardize_rows(frame.target, s.mean, s.scale);
    EXPECT_EQ(model.weights,
              testing::reference_window_readouts(history, *model.adjacency, c.lookback, 2, 0.0001,
                                                 [&](const Rows& w, const CsrAdjacency& g) {
                                                   return reference_features(w, g, c.depth);
                                                 }))
        << c.lookback << " " << c.depth;
  }
}

TEST(GraphWaveNetFeatures, SingleRowWindowsGateHalfTheActivation) {
  GraphWaveNetForecaster model = new_graph_wavenet_forecaster(wavenet_config(1, 2));
  fit_graph_wavenet(model, wavenet_frame(10, 1));
  const Rows window = {{0.5, -1.0, 2.0, 0.0}};
  const std::vector<double> block = graph_wavenet_window_features(model, window, *model.adjacency);
  const std::vector<double> nb = testing::reference_product(*model.adjacency, window[0]);
  for (std::size_t n = 0; n < 4; ++n) {
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(block[n * 11 + 3 + 4 * k], std::tanh(window[0][n] + nb[n]) * 0.5);
      EXPECT_EQ(block[n * 11 + 6 + 4 * k], 0.0);
    }
  }
}

TEST(GraphWaveNetFit, FailuresLeaveTheModelAsItWas) {
  GraphWaveNetForecaster model = new_graph_wavenet_forecaster(wavenet_config());
  fit_graph_wavenet(model, wavenet_frame(12, 2));
  const GraphWaveNetForecaster before = model;
  EXPECT_EQ(refusal([&] { fit_graph_wavenet(model, wavenet_frame(7, 2)); }),
            "invalid graph temporal frame: target length must exceed lookback plus horizon");
  GraphTemporalFrame masked = wavenet_frame(12, 2);
  masked.target[0][0] = std::nan("");
  masked.target_mask = std::vector<std::vector<bool>>(12, std::vector<bool>(4, true));
  (*masked.target_mask)[0][0] = false;
  EXPECT_EQ(refusal([&] { fit_graph_wavenet(model, masked); }),
            "invalid graph temporal frame: target values must be finite for this model");
  EXPECT_EQ(model, before);
  fit_graph_wavenet(model, wavenet_frame(12, 2));
  EXPECT_EQ(model, before);
}

TEST(GraphWaveNetPredict, RefusalsAndScores) {
  GraphWaveNetForecaster fitted = new_graph_wavenet_forecaster(wavenet_config());
  fit_graph_wavenet(fitted, wavenet_frame(20, 2));
  const Rows forecast = predict_graph_wavenet(fitted, 4);
  EXPECT_EQ(Rows(forecast.begin(), forecast.begin() + 2), predict_graph_wavenet(fitted, 2));
  Rows actual = forecast;
  actual[3][1] += 2.0;
  EXPECT_DOUBLE_EQ(score_graph_wavenet(fitted, actual), std::sqrt(4.0 / 16.0));
  // Without rows the forecast of zero steps is refused.
  EXPECT_EQ(refusal([&] { score_graph_wavenet(fitted, {}); }),
            "invalid graph temporal frame: prediction horizon must be positive");
  actual[0].push_back(1.0);
  EXPECT_EQ(refusal([&] { score_graph_wavenet(fitted, actual); }),
            "invalid graph temporal frame: prediction and actual rows must have the same width");
  GraphWaveNetForecaster graphless = fitted;
  graphless.adjacency.reset();
  EXPECT_EQ(refusal([&] { predict_graph_wavenet(graphless, 1); }), "model must be fit before prediction");

  const std::string inconsistent = "invalid graph temporal frame: stored model is inconsistent: ";
  struct Case {
    std::function<void(GraphWaveNetForecaster&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[](GraphWaveNetForecaster& m) { m.config.learning_rate = 0.0; }, "invalid graph temporal frame: learning_rate must be positive"},
      {[](GraphWaveNetForecaster& m) { m.adjacency->indptr[1] = 9; },
       "invalid graph temporal frame: CSR indptr must be nondecreasing"},
      {[](GraphWaveNetForecaster& m) { m.weights[1].clear(); }, inconsistent + "every readout must hold 4 * dilation_depth + 3 values"},
      {[](GraphWaveNetForecaster& m) { m.config.dilation_depth = std::uint64_t(1) << 62; },
       inconsistent + "every readout must hold 4 * dilation_depth + 3 values"},
      {[](GraphWaveNetForecaster& m) { m.weights.pop_back(); }, inconsistent + "weights must hold one readout per forecast step"},
      {[](GraphWaveNetForecaster& m) { m.config.lookback = 1000; }, inconsistent + "history must hold at least lookback rows"},
      {[](GraphWaveNetForecaster& m) { m.history[0].clear(); }, inconsistent + "history rows must hold one value per node"},
  };
  for (const Case& c : cases) {
    GraphWaveNetForecaster model = fitted;
    c.change(model);
    EXPECT_EQ(refusal([&] { predict_graph_wavenet(model, 2); }), c.message);
  }
}

TEST(GraphWaveNetAccelerated, WebGpuJustAboveEachThresholdMatchesTheCpu) {
  if (!testing::webgpu_available()) GTEST_SKIP() << "no WebGPU device";
  // Affine scores at 1261 x 13 = 16393; diffusion of D + 1 = 4 channels at 4096 nodes.
  for (const std::size_t nodes : {std::size_t{1261}, std::size_t{4096}}) {
    const CsrAdjacency graph = testing::symmetric_ring(nodes);
    const GraphTemporalFrame frame =
        testing::frame_of(testing::autoregressive_panel(graph, 10, 0.5, 0.4, 0.3, 2), graph, 2);
    GraphWaveNetForecaster host = new_graph_wavenet_forecaster(wavenet_config(5, 3));
    GraphWaveNetConfig config = wavenet_config(5, 3);
    config.backend = resolve_compute_backend("webgpu", graph_wavenet_operations);
    GraphWaveNetForecaster device = new_graph_wavenet_forecaster(config);
    fit_graph_wavenet(host, frame);
    fit_graph_wavenet(device, frame);
    const Rows a = predict_graph_wavenet(host, 2);
    const Rows b = predict_graph_wavenet(device, 2);
    for (std::size_t t = 0; t < a.size(); ++t) {
      for (std::size_t n = 0; n < a[t].size(); ++n) EXPECT_NEAR(a[t][n], b[t][n], 1e-4) << nodes;
    }
  }
}

}  // namespace
}  // namespace vantrel::geo_st

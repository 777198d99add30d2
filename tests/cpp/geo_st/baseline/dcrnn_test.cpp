#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "baseline/numeric.hpp"
#include "test_panels.hpp"
#include "vantrel/geo_st/dcrnn.hpp"
#include "vantrel/geo_st/error.hpp"

namespace vantrel::geo_st {
namespace {

using testing::refusal;

using testing::Rows;

DcrnnConfig small_config() {
  DcrnnConfig config;
  config.diffusion_steps = 2;
  config.hidden_size = 3;
  config.backend = testing::cpu();
  return config;
}

// An asymmetric weighted graph over five nodes, with a self-loop and a node without edges.
CsrAdjacency dcrnn_graph() {
  return testing::graph_of(5, {{0, 1, 2.0}, {0, 4, -1.0}, {1, 2, 1.0}, {2, 2, 0.5}, {2, 0, 1.5}, {3, 1, 1.0}});
}

// The fit written out literally from its definition: the diffusion powers, the recurrent cell, one
// readout per step replaying its own teacher-forced rollouts, summed origin by origin, node by node.
struct ReferenceDcrnn {
  std::size_t nodes, steps, hidden, width;
  CsrAdjacency forward, reverse;
  Rows encoder, recurrent;

  Rows features(const std::vector<double>& x) const {
    std::vector<std::vector<double>> powers = {x};
    std::vector<double> p = x;
    for (std::size_t k = 0; k < steps; ++k) powers.push_back(p = testing::reference_product(forward, p));
    p = x;
    for (std::size_t k = 0; k < steps; ++k) powers.push_back(p = testing::reference_product(reverse, p));
    Rows out(nodes);
    for (std::size_t n = 0; n < nodes; ++n) {
      for (const auto& power : powers) out[n].push_back(power[n]);
      out[n].push_back(1.0);
    }
    return out;
  }

  Rows step(const Rows& state, const std::vector<double>& x) const {
    const Rows f = features(x);
    Rows next(nodes, std::vector<double>(hidden));
    for (std::size_t n = 0; n < nodes; ++n) {
      for (std::size_t k = 0; k < hidden; ++k) {
        double z1 = 0.0;
        for (std::size_t i = 0; i < width; ++i) z1 += f[n][i] * encoder[k][i];
        double z2 = 0.0;
        for (std::size_t j = 0; j < hidden; ++j) z2 += state[n][j] * recurrent[k][j];
        next[n][k] = std::tanh(z2 * 0.35 + z1);
      }
    }
    return next;
  }

  Rows fit(const GraphTemporalFrame& frame, const DcrnnConfig& config, double ratio) {
    nodes = frame.node_ids.size();
    steps = config.diffusion_steps;
    hidden = config.hidden_size;
    width = 2 * steps + 2;
    encoder = testing::reference_weight_rows(hidden, width, 0x9e3779b97f4a7c15ULL, 1.0 / std::sqrt(double(width)));
    recurrent = testing::reference_weight_rows(hidden, hidden, 0xbf58476d1ce4e5b9ULL, 1.0 / std::sqrt(double(hidden)));
    forward = row_normalize_adjacency(frame.adjacency);
    reverse = reverse_normalized_adjacency(forward, nodes);
    const TargetStandardization s = target_standardization(frame.target);
    const Rows series = standardize_rows(frame.target, s.mean, s.scale);
    const std::size_t h = frame.horizon;
    const std::size_t origins = series.size() - h;
    std::vector<Rows> states;
    Rows state(nodes, std::vector<double>(hidden, 0.0));
    for (std::size_t t = 0; t < origins; ++t) states.push_back(state = step(state, series[t]));
    const std::size_t p = width + hidden;
    Rows readouts;
    for (std::size_t q = 0; q < h; ++q) {
      Rows g(p, std::vector<double>(p, 0.0));
      std::vector<double> b(p, 0.0);
      for (std::size_t f = 0; f < origins; ++f) {
        std::vector<double> x = series[f];
        Rows hs = states[f];
        for (std::size_t r = 0; r < q; ++r) {
          std::vector<double> blended(nodes);
          for (std::size_t n = 0; n < nodes; ++n) blended[n] = x[n] * (1.0 - ratio) + series[f + r + 1][n] * ratio;
          hs = step(hs, blended);
          x = blended;
        }
        const Rows fx = features(x);
        for (std::size_t n = 0; n < nodes; ++n) {
          std::vector<double> row = fx[n];
          row.insert(row.end(), hs[n].begin(), hs[n].end());
          for (std::size_t j = 0; j < p; ++j) {
            b[j] += row[j] * series[f + q + 1][n];
            for (std::size_t k = 0; k < p; ++k) g[j][k] += row[j] * row[k];
          }
        }
      }
      for (std::size_t i = 0; i < p; ++i) g[i][i] += std::max(config.ridge, 1e-8);
      readouts.push_back(gauss_jordan_solve(g, b));
    }
    return readouts;
  }
};

GraphTemporalFrame dcrnn_frame(std::size_t times, std::uint64_t horizon) {
  return testing::frame_of(testing::autoregressive_panel(dcrnn_graph(), times, 0.6, 0.3, 0.2, 3), dcrnn_graph(),
                           horizon);
}

TEST(DcrnnConstruction, RefusalsInOrder) {
  struct Case {
    std::function<void(DcrnnConfig&)> change;
    std::string message;
  };
  const std::string prefix = "invalid graph temporal frame: ";
  const std::vector<Case> cases = {
      {[](DcrnnConfig&) {}, ""},
      {[](DcrnnConfig& c) { c.ridge = -1.0; }, ""},
      {[](DcrnnConfig& c) { c.teacher_forcing_start = 3.0; c.teacher_forcing_end = -2.0; }, ""},
      {[](DcrnnConfig& c) { c.epochs = 0; c.learning_rate = 0.0; }, "diffusion_steps, hidden_size, and epochs must be positive"},
      {[](DcrnnConfig& c) { c.diffusion_steps = 0; }, "diffusion_steps, hidden_size, and epochs must be positive"},
      {[](DcrnnConfig& c) { c.hidden_size = 0; }, "diffusion_steps, hidden_size, and epochs must be positive"},
      {[](DcrnnConfig& c) { c.learning_rate = 0.0; }, "learning_rate must be positive"},
      {[](DcrnnConfig& c) { c.learning_rate = std::nan(""); }, "learning_rate must be positive"},
      {[](DcrnnConfig& c) { c.learning_rate = INFINITY; }, "learning_rate must be positive"},
      {[](DcrnnConfig& c) { c.teacher_forcing_start = std::nan(""); },
       "teacher_forcing_start and teacher_forcing_end must be finite"},
      {[](DcrnnConfig& c) { c.teacher_forcing_end = -INFINITY; },
       "teacher_forcing_start and teacher_forcing_end must be finite"},
  };
  for (const Case& c : cases) {
    DcrnnConfig config = small_config();
    c.change(config);
    EXPECT_EQ(refusal([&] { new_dcrnn_forecaster(config); }), c.message.empty() ? "" : prefix + c.message);
  }
}

TEST(DcrnnFit, ReadoutsSolveTheNormalEquationsOfRebuiltFeatures) {
  const GraphTemporalFrame frame = dcrnn_frame(14, 3);
  struct Case {
    std::uint64_t epochs;
    double start, end, ratio;
  };
  // One epoch takes the end value; a ramp its mean (clamped to [0, 1]).
  for (const Case c : {Case{1, 1.0, 0.2, 0.2}, Case{5, 1.0, 0.0, 0.5}, Case{3, 2.0, 4.0, 1.0}}) {
    DcrnnConfig config = small_config();
    config.epochs = c.epochs;
    config.teacher_forcing_start = c.start;
    config.teacher_forcing_end = c.end;
    DcrnnForecaster model = new_dcrnn_forecaster(config);
    fit_dcrnn(model, frame);
    ReferenceDcrnn reference;
    EXPECT_EQ(model.weights, reference.fit(frame, config, c.ratio)) << c.epochs;
    EXPECT_EQ(model.encoder_weights, reference.encoder);
    EXPECT_EQ(model.recurrent_weights, reference.recurrent);
    EXPECT_EQ(*model.adjacency, reference.forward);
    EXPECT_EQ(*model.reverse_adjacency, reference.reverse);
    EXPECT_EQ(model.intercepts, std::vector<double>(3, 0.0));
    EXPECT_EQ(model.horizon, 3u);
    EXPECT_EQ(model.node_ids, frame.node_ids);
    EXPECT_EQ(model.frequency, "5min");
  }
}

TEST(DcrnnFit, OneOriginWhenTheFrameIsOneRowLongerThanTheHorizon) {
  const GraphTemporalFrame frame = dcrnn_frame(3, 2);
  DcrnnForecaster model = new_dcrnn_forecaster(small_config());
  fit_dcrnn(model, frame);
  // The default schedule: 160 values from 1.0 to 0.2, about 0.6 on average.
  double sum = 0.0;
  for (int e = 0; e < 160; ++e) sum += e / 159.0 * (0.2 - 1.0) + 1.0;
  EXPECT_NEAR(sum / 160.0, 0.6, 1e-12);
  ReferenceDcrnn reference;
  EXPECT_EQ(model.weights, reference.fit(frame, small_config(), sum / 160.0));
}

TEST(DcrnnPredict, ClampedToTheHistoryAndReusingTheLastReadout) {
  DcrnnForecaster model = new_dcrnn_forecaster(small_config());
  fit_dcrnn(model, dcrnn_frame(30, 2));
  double lo = INFINITY, hi = -INFINITY;
  for (const auto& row : model.history) {
    for (const double v : row) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  const Rows long_run = predict_dcrnn(model, 6);
  const Rows short_run = predict_dcrnn(model, 2);
  ASSERT_EQ(long_run.size(), 6u);
  EXPECT_EQ(Rows(long_run.begin(), long_run.begin() + 2), short_run);
  for (const auto& row : long_run) {
    ASSERT_EQ(row.size(), 5u);
    for (const double v : row) {
      EXPECT_GE(v, lo * model.target_scale + model.target_mean - 1e-12);
      EXPECT_LE(v, hi * model.target_scale + model.target_mean + 1e-12);
    }
  }
}

TEST(DcrnnPredict, HorizonAndFitRefusals) {
  const DcrnnForecaster unfitted = new_dcrnn_forecaster(small_config());
  EXPECT_EQ(refusal([&] { predict_dcrnn(unfitted, 0); }),
            "invalid graph temporal frame: prediction horizon must be positive");
  EXPECT_EQ(refusal([&] { predict_dcrnn(unfitted, 1); }), "model must be fit before prediction");
}

TEST(DcrnnFit, AFailedFitLeavesTheModelAsItWas) {
  DcrnnForecaster model = new_dcrnn_forecaster(small_config());
  fit_dcrnn(model, dcrnn_frame(12, 2));
  const DcrnnForecaster before = model;

  GraphTemporalFrame masked = dcrnn_frame(12, 2);
  masked.target[4][1] = std::nan("");
  masked.target_mask = std::vector<std::vector<bool>>(12, std::vector<bool>(5, true));
  (*masked.target_mask)[4][1] = false;
  EXPECT_EQ(refusal([&] { fit_dcrnn(model, masked); }),
            "invalid graph temporal frame: target values must be finite for this model");
  EXPECT_EQ(model, before);

  // Finite values whose sum overflows give an infinite mean.
  GraphTemporalFrame huge = dcrnn_frame(12, 2);
  for (auto& row : huge.target) {
    for (double& v : row) v = 1.7e308;
  }
  EXPECT_EQ(refusal([&] { fit_dcrnn(model, huge); }), "invalid graph temporal frame: fit produced non-finite values");
  EXPECT_EQ(model, before);

  GraphTemporalFrame short_frame = dcrnn_frame(12, 2);
  short_frame.horizon = 12;
  EXPECT_EQ(refusal([&] { fit_dcrnn(model, short_frame); }),
            "invalid graph temporal frame: target length must exceed a positive horizon");
  EXPECT_EQ(model, before);
}

TEST(DcrnnPredict, StoredModelsAreCheckedBeforeUse) {
  DcrnnForecaster fitted = new_dcrnn_forecaster(small_config());
  fit_dcrnn(fitted, dcrnn_frame(12, 2));
  ASSERT_NO_THROW(predict_dcrnn(fitted, 3));
  struct Case {
    std::function<void(DcrnnForecaster&)> change;
    std::string message;
  };
  const std::string inconsistent = "invalid graph temporal frame: stored model is inconsistent: ";
  const std::vector<Case> cases = {
      {[](DcrnnForecaster& m) { m.config.epochs = 0; },
       "invalid graph temporal frame: diffusion_steps, hidden_size, and epochs must be positive"},
      {[](DcrnnForecaster& m) { m.adjacency->indices[0] = 5; }, "invalid graph temporal frame: CSR edge index exceeds node count"},
      {[](DcrnnForecaster& m) { m.reverse_adjacency->indptr.pop_back(); },
       "invalid graph temporal frame: CSR indptr length must equal node_count + 1"},
      {[](DcrnnForecaster& m) { m.node_ids.push_back("extra"); },
       "invalid graph temporal frame: CSR indptr length must equal node_count + 1"},
      {[](DcrnnForecaster& m) { m.config.diffusion_steps = 3; },
       inconsistent + "encoder_weights must hold hidden_size rows of 2 * diffusion_steps + 2 values"},
      {[](DcrnnForecaster& m) { m.config.hidden_size = 4; },
       inconsistent + "encoder_weights must hold hidden_size rows of 2 * diffusion_steps + 2 values"},
      {[](DcrnnForecaster& m) { m.recurrent_weights[1].pop_back(); },
       inconsistent + "recurrent_weights must hold hidden_size rows of hidden_size values"},
      {[](DcrnnForecaster& m) { m.horizon = 0; }, inconsistent + "weights must hold one readout per forecast step"},
      {[](DcrnnForecaster& m) { m.weights[1].push_back(0.0); },
       inconsistent + "every readout must hold 2 * diffusion_steps + 2 + hidden_size values"},
      {[](DcrnnForecaster& m) { m.intercepts.pop_back(); }, inconsistent + "intercepts must hold one value per readout"},
      {[](DcrnnForecaster& m) { m.history[3].pop_back(); }, inconsistent + "history rows must hold one value per node"},
      {[](DcrnnForecaster& m) { m.config.diffusion_steps = std::uint64_t(1) << 63; },
       inconsistent + "encoder_weights must hold hidden_size rows of 2 * diffusion_steps + 2 values"},
  };
  for (const Case& c : cases) {
    DcrnnForecaster model = fitted;
    c.change(model);
    EXPECT_EQ(refusal([&] { predict_dcrnn(model, 3); }), c.message);
  }
}

TEST(DcrnnAccelerated, WebGpuJustAboveEachThresholdMatchesTheCpu) {
  if (!testing::webgpu_available()) GTEST_SKIP() << "no WebGPU device";
  struct Case {
    std::size_t nodes, steps, hidden;
  };
  // Dense layers at 16384 multiply-adds; then affine scores at 16392 cells; then one-channel
  // diffusion at N x K = 16384.
  for (const Case c : {Case{512, 1, 8}, Case{1366, 1, 8}, Case{16384, 1, 1}}) {
    const CsrAdjacency graph = testing::symmetric_ring(c.nodes);
    const GraphTemporalFrame frame =
        testing::frame_of(testing::autoregressive_panel(graph, 4, 0.5, 0.4, 0.3, 9), graph, 1);
    DcrnnConfig config = small_config();
    config.diffusion_steps = c.steps;
    config.hidden_size = c.hidden;
    DcrnnForecaster host = new_dcrnn_forecaster(config);
    config.backend = resolve_compute_backend("webgpu", dcrnn_operations);
    DcrnnForecaster device = new_dcrnn_forecaster(config);
    fit_dcrnn(host, frame);
    fit_dcrnn(device, frame);
    const Rows a = predict_dcrnn(host, 2);
    const Rows b = predict_dcrnn(device, 2);
    for (std::size_t t = 0; t < a.size(); ++t) {
      for (std::size_t n = 0; n < a[t].size(); ++n) EXPECT_NEAR(a[t][n], b[t][n], 2e-4) << c.nodes;
    }
  }
}

}  // namespace
}  // namespace vantrel::geo_st

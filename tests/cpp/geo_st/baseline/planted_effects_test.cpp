// Effects planted in synthetic panels are recovered: one-step forecasts come close to the noise.

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_panels.hpp"
#include "vantrel/geo_st/dcrnn.hpp"
#include "vantrel/geo_st/delay_graph.hpp"
#include "vantrel/geo_st/graph_wavenet.hpp"
#include "vantrel/geo_st/staeformer.hpp"

namespace vantrel::geo_st {
namespace {

using testing::Rows;
using OneStep = std::function<std::vector<double>(const GraphTemporalFrame&)>;

// Noise uniform in [-0.1, 0.1): standard deviation 0.1 / sqrt(3).
constexpr double noise_level = 0.1;
const double noise_sd = noise_level / std::sqrt(3.0);

// Root mean square of one-step errors over several origins: each fit on the rows before its origin.
double one_step_error(const Rows& panel, const CsrAdjacency& graph, const OneStep& forecast) {
  Rows predicted, actual;
  for (std::size_t origin = panel.size() - 8; origin < panel.size(); ++origin) {
    const GraphTemporalFrame frame = testing::frame_of(Rows(panel.begin(), panel.begin() + origin), graph, 1);
    predicted.push_back(forecast(frame));
    actual.push_back(panel[origin]);
  }
  return testing::root_mean_square(predicted, actual);
}

std::vector<std::pair<std::string, OneStep>> models(std::vector<std::uint64_t> delays) {
  return {
      {"dcrnn",
       [](const GraphTemporalFrame& f) {
         DcrnnConfig c;
         c.backend = testing::cpu();
         DcrnnForecaster m = new_dcrnn_forecaster(c);
         fit_dcrnn(m, f);
         return predict_dcrnn(m, 1)[0];
       }},
      {"staeformer",
       [](const GraphTemporalFrame& f) {
         STAEformerConfig c;
         c.backend = testing::cpu();
         STAEformerForecaster m = new_staeformer_forecaster(c);
         fit_staeformer(m, f);
         return predict_staeformer(m, 1)[0];
       }},
      {"graph_wavenet",
       [](const GraphTemporalFrame& f) {
         GraphWaveNetConfig c;
         c.backend = testing::cpu();
         GraphWaveNetForecaster m = new_graph_wavenet_forecaster(c);
         fit_graph_wavenet(m, f);
         return predict_graph_wavenet(m, 1)[0];
       }},
      {"delay",
       [delays](const GraphTemporalFrame& f) {
         DelayAwareGraphConfig c;
         c.backend = testing::cpu();
         c.edge_delay_prior = delays;
         DelayAwareGraphTransformer m = new_delay_aware_graph_transformer(c);
         fit_delay_aware_graph(m, f);
         return predict_delay_aware_graph(m, 1)[0];
       }},
  };
}

TEST(PlantedEffects, SymmetricGraphEveryModelNearTheNoise) {
  const CsrAdjacency ring = testing::symmetric_ring(30);
  const Rows panel = testing::autoregressive_panel(ring, 260, 0.5, 0.45, noise_level, 101);
  for (const auto& [name, forecast] : models({})) {
    const double error = one_step_error(panel, ring, forecast);
    EXPECT_LT(error, 1.25 * noise_sd) << name;
  }
}

// x[t + 1][j] = a x[t][j] + b x[t + 1 - d][i] over the edge i -> j of a one-way ring, plus noise.
Rows driven_along_edges(std::size_t nodes, std::size_t times, std::size_t delay, std::uint64_t seed) {
  testing::Noise rng(seed);
  Rows x(times, std::vector<double>(nodes));
  for (std::size_t t = 0; t < delay; ++t) {
    for (double& v : x[t]) v = rng.next();
  }
  for (std::size_t t = delay - 1; t + 1 < times; ++t) {
    for (std::size_t j = 0; j < nodes; ++j) {
      const std::size_t i = (j + nodes - 1) % nodes;
      x[t + 1][j] = 0.4 * x[t][j] + 0.55 * x[t + 1 - delay][i] + noise_level * rng.next();
    }
  }
  return x;
}

CsrAdjacency one_way_ring(std::size_t nodes) {
  std::vector<std::tuple<std::size_t, std::size_t, double>> edges;
  for (std::size_t i = 0; i < nodes; ++i) edges.emplace_back(i, (i + 1) % nodes, 1.0);
  return testing::graph_of(nodes, edges);
}

TEST(PlantedEffects, OneWayGraphDcrnnAndDelayFollowTheEdges) {
  const CsrAdjacency ring = one_way_ring(30);
  const Rows panel = driven_along_edges(30, 260, 1, 202);
  for (const auto& [name, forecast] : models({})) {
    if (name != "dcrnn" && name != "delay") continue;
    EXPECT_LT(one_step_error(panel, ring, forecast), 1.25 * noise_sd) << name;
  }
}

TEST(PlantedEffects, DelayModelFindsAPlantedDelayOfTwo) {
  const CsrAdjacency ring = one_way_ring(30);
  const Rows panel = driven_along_edges(30, 260, 2, 303);
  std::vector<double> errors;
  for (const std::uint64_t delay : {1, 2, 3}) {
    const auto candidates = models(std::vector<std::uint64_t>(30, delay));
    errors.push_back(one_step_error(panel, ring, candidates.back().second));
  }
  EXPECT_LT(errors[1], errors[0]);
  EXPECT_LT(errors[1], errors[2]);
  EXPECT_LT(errors[1], 1.25 * noise_sd);
}

// Every node follows a slow wave of its own phase with little noise, so a linear readout of a
// window predicts any fixed number of steps ahead. Each forecast step must land near the truth:
// inside the fitted horizon (direct readouts) and beyond it (the last readout fed its own
// forecasts). A step scored on a window that already holds the earlier steps' forecasts would
// aim past its target.
TEST(PlantedEffects, WindowedForecastsHitEveryStep) {
  const std::size_t nodes = 6, times = 300, fitted = 280, horizon = 4, steps = 12;
  testing::Noise rng(404);
  Rows panel(times, std::vector<double>(nodes));
  for (std::size_t t = 0; t < times; ++t) {
    for (std::size_t n = 0; n < nodes; ++n) {
      panel[t][n] = std::sin(6.283185307179586 * static_cast<double>(t) / 24.0 + 0.7 * static_cast<double>(n)) +
                    0.01 * rng.next();
    }
  }
  const CsrAdjacency ring = testing::symmetric_ring(nodes);
  const GraphTemporalFrame frame = testing::frame_of(Rows(panel.begin(), panel.begin() + fitted), ring, horizon);
  const std::vector<std::pair<std::string, std::function<Rows()>>> forecasts = {
      {"staeformer",
       [&] {
         STAEformerConfig c;
         c.backend = testing::cpu();
         STAEformerForecaster m = new_staeformer_forecaster(c);
         fit_staeformer(m, frame);
         return predict_staeformer(m, steps);
       }},
      {"graph_wavenet",
       [&] {
         GraphWaveNetConfig c;
         c.backend = testing::cpu();
         GraphWaveNetForecaster m = new_graph_wavenet_forecaster(c);
         fit_graph_wavenet(m, frame);
         return predict_graph_wavenet(m, steps);
       }},
  };
  for (const auto& [name, forecast] : forecasts) {
    const Rows rows = forecast();
    ASSERT_EQ(rows.size(), steps);
    for (std::size_t s = 0; s < steps; ++s) {
      double worst = 0.0;
      for (std::size_t n = 0; n < nodes; ++n) worst = std::max(worst, std::fabs(rows[s][n] - panel[fitted + s][n]));
      EXPECT_LT(worst, 0.1) << name << " step " << s;
    }
  }
}

}  // namespace
}  // namespace vantrel::geo_st

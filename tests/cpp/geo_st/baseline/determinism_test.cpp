// Fits and forecasts do not depend on the number of threads: every sum runs in its fixed order.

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

template <class Run>
void expect_same_on_one_and_eight_threads(const Run& run) {
  const auto one = testing::in_arena(1, run);
  const auto eight = testing::in_arena(8, run);
  EXPECT_TRUE(one == eight);
}

// Wide enough that the fits split their windows and origins into several blocks.
GraphTemporalFrame wide_frame(std::size_t nodes, std::size_t times, std::uint64_t horizon) {
  const CsrAdjacency graph = testing::symmetric_ring(nodes);
  return testing::frame_of(testing::autoregressive_panel(graph, times, 0.6, 0.3, 0.2, 17), graph, horizon);
}

TEST(Determinism, OneAndEightThreadsGiveTheSameModelsAndForecasts) {
  const GraphTemporalFrame frame = wide_frame(3000, 40, 4);
  expect_same_on_one_and_eight_threads([&] {
    DcrnnConfig c;
    c.backend = testing::cpu();
    DcrnnForecaster m = new_dcrnn_forecaster(c);
    fit_dcrnn(m, frame);
    return std::make_pair(m, predict_dcrnn(m, 5));
  });
  expect_same_on_one_and_eight_threads([&] {
    STAEformerConfig c;
    c.backend = testing::cpu();
    STAEformerForecaster m = new_staeformer_forecaster(c);
    fit_staeformer(m, frame);
    return std::make_pair(m, predict_staeformer(m, 5));
  });
  expect_same_on_one_and_eight_threads([&] {
    GraphWaveNetConfig c;
    c.backend = testing::cpu();
    GraphWaveNetForecaster m = new_graph_wavenet_forecaster(c);
    fit_graph_wavenet(m, frame);
    return std::make_pair(m, predict_graph_wavenet(m, 5));
  });
  expect_same_on_one_and_eight_threads([&] {
    DelayAwareGraphConfig c;
    c.backend = testing::cpu();
    DelayAwareGraphTransformer m = new_delay_aware_graph_transformer(c);
    fit_delay_aware_graph(m, frame);
    return std::make_pair(m, predict_delay_aware_graph(m, 5));
  });
  expect_same_on_one_and_eight_threads([&] {
    DcrnnConfig c;
    c.backend = testing::cpu();
    return backtest_dcrnn(new_dcrnn_forecaster(c), wide_frame(1500, 20, 3), 17);
  });
}

}  // namespace
}  // namespace vantrel::geo_st

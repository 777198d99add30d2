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

// Feature widths whose systems no memory can hold fail as allocation failures before anything is
// allocated, and leave the model as it was.
TEST(SizeChecks, HugeFeatureWidthsAreAllocationFailures) {
  const GraphTemporalFrame frame = wide_frame(4, 20, 2);
  DcrnnConfig dcrnn;
  dcrnn.backend = testing::cpu();
  dcrnn.diffusion_steps = std::uint64_t(1) << 62;
  DcrnnForecaster d = new_dcrnn_forecaster(dcrnn);
  const DcrnnForecaster d_before = d;
  EXPECT_THROW(fit_dcrnn(d, frame), std::bad_alloc);
  EXPECT_EQ(d, d_before);
  STAEformerConfig stae;
  stae.backend = testing::cpu();
  stae.attention_heads = std::uint64_t(1) << 63;
  STAEformerForecaster s = new_staeformer_forecaster(stae);
  EXPECT_THROW(fit_staeformer(s, frame), std::bad_alloc);
  GraphWaveNetConfig wavenet;
  wavenet.backend = testing::cpu();
  wavenet.dilation_depth = std::uint64_t(1) << 40;
  GraphWaveNetForecaster w = new_graph_wavenet_forecaster(wavenet);
  EXPECT_THROW(fit_graph_wavenet(w, frame), std::bad_alloc);
}

}  // namespace
}  // namespace vantrel::geo_st

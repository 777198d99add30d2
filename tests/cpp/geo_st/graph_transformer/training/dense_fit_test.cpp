#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "graph_transformer/gt_fixtures.hpp"
#include "graph_transformer/training/dense_step.hpp"
#include "vantrel/geo_st/graph_transformer/prediction.hpp"
#include "vantrel/geo_st/graph_transformer/training/fit_driver.hpp"

namespace vantrel::geo_st {
namespace {

using P = GraphTransformerProfile;

PaperGraphTransformerForecaster fitted(P profile, const GraphTemporalFrame& frame, int threads) {
  PaperGraphTransformerForecaster model = new_paper_graph_transformer_forecaster(testing::cycle_ring_config(profile, 4));
  testing::in_arena(threads, [&] {
    fit_graph_transformer_plain(model, frame);
    return 0;
  });
  return model;
}

// Whole fits of every profile: the dense steps on one and eight threads and the tape's steps end in
// the same state, bit for bit, and so forecast alike.
TEST(DenseTraining, FitsEqualTheTapesOnAnyNumberOfThreads) {
  const GraphTemporalFrame frame = testing::cycle_ring_frame(30, 23);
  for (const P profile : {P::HeterogeneousMoe, P::EfficientHighOrder, P::LongShortFusion, P::GatedGraphTemporal,
                          P::SpatialShiftGraphonMoe}) {
    const PaperGraphTransformerForecaster dense = fitted(profile, frame, 8);
    set_dense_training(false);
    const PaperGraphTransformerForecaster recorded = fitted(profile, frame, 8);
    set_dense_training(true);
    EXPECT_EQ(dense.trainable_state, recorded.trainable_state) << int(profile);
    EXPECT_EQ(fitted(profile, frame, 1).trainable_state, dense.trainable_state) << int(profile);
    const ForecastRows forecasts = predict_paper_graph_transformer(dense, 2);
    EXPECT_EQ(forecasts, predict_paper_graph_transformer(recorded, 2)) << int(profile);
    EXPECT_GT(dense.trainable_state->steps, 0u);
  }
}

}  // namespace
}  // namespace vantrel::geo_st

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_panels.hpp"
#include "vantrel/geo_st/dcrnn.hpp"
#include "vantrel/geo_st/error.hpp"

namespace vantrel::geo_st {
namespace {

using testing::refusal;

using testing::Rows;

DcrnnForecaster small_model() {
  DcrnnConfig config;
  config.hidden_size = 3;
  config.backend = testing::cpu();
  return new_dcrnn_forecaster(config);
}

GraphTemporalFrame ring_frame(std::size_t times, std::uint64_t horizon) {
  const CsrAdjacency graph = testing::symmetric_ring(4);
  return testing::frame_of(testing::autoregressive_panel(graph, times, 0.7, 0.2, 0.1, 5), graph, horizon);
}

TEST(DcrnnBacktest, TrainSizeMustLeaveAFullHorizon) {
  const DcrnnForecaster model = small_model();
  const GraphTemporalFrame frame = ring_frame(10, 3);
  const std::string horizon_message = "invalid graph temporal frame: train_size must leave a full forecast horizon";
  EXPECT_EQ(refusal([&] { backtest_dcrnn(model, frame, 0); }), horizon_message);
  EXPECT_EQ(refusal([&] { backtest_dcrnn(model, frame, 8); }), horizon_message);
  EXPECT_EQ(refusal([&] { backtest_dcrnn(model, frame, std::numeric_limits<std::uint64_t>::max()); }), horizon_message);
  EXPECT_EQ(refusal([&] { backtest_dcrnn(model, frame, 3); }),
            "invalid graph temporal frame: target length must exceed a positive horizon");
  EXPECT_EQ(refusal([&] { backtest_dcrnn(model, frame, 7); }), "");
}

TEST(DcrnnBacktest, FitsAFreshModelOnThePrefixAndLeavesTheCallerAlone) {
  const DcrnnForecaster model = small_model();
  GraphTemporalFrame frame = ring_frame(12, 2);
  // Per-time side information is cut to the prefix along with the target.
  frame.covariates = std::vector<std::vector<std::vector<double>>>(12, std::vector<std::vector<double>>(4, {1.0}));
  frame.target_mask = std::vector<std::vector<bool>>(12, std::vector<bool>(4, true));
  frame.imputed_mask = frame.target_mask;
  frame.target_weights = std::vector<std::vector<double>>(12, std::vector<double>(4, 1.0));
  const DcrnnBacktestReport report = backtest_dcrnn(model, frame, 9);

  GraphTemporalFrame prefix = ring_frame(9, 2);
  DcrnnForecaster fresh = small_model();
  fit_dcrnn(fresh, prefix);
  const Rows actual(frame.target.begin() + 9, frame.target.begin() + 11);
  EXPECT_EQ(report, dcrnn_backtest_report(predict_dcrnn(fresh, 2), actual, frame.node_ids, frame.adjacency));
  EXPECT_EQ(model, small_model());
}

TEST(DcrnnBacktestReport, ErrorsByStepByNodeAndByDistance) {
  // Two nodes, the single edge 0 -> 1, two steps.
  const Rows forecast = {{1.0, 2.0}, {3.0, 5.0}};
  const Rows actual = {{0.0, 4.0}, {0.0, 1.0}};
  const DcrnnBacktestReport report =
      dcrnn_backtest_report(forecast, actual, {"a", "b"}, testing::graph_of(2, {{0, 1, 1.0}}));
  ASSERT_EQ(report.by_horizon.size(), 2u);
  EXPECT_EQ(report.by_horizon[0], (HorizonErrorRow{1, 1.5, std::sqrt(2.5), 0.75}));
  EXPECT_EQ(report.by_horizon[1], (HorizonErrorRow{2, 3.5, std::sqrt(12.5), 7.0}));
  // Node a's actual values are all zero: its WAPE is 0.0 whatever its errors.
  EXPECT_EQ(report.by_node[0], (NodeErrorRow{"a", 2.0, std::sqrt(5.0), 0.0}));
  EXPECT_EQ(report.by_node[1], (NodeErrorRow{"b", 3.0, std::sqrt(10.0), 1.2}));
  // Distance 0: every node's own errors (2h values); distance 1: node b's errors only.
  EXPECT_EQ(report.graph_distance_residuals,
            (std::vector<DistanceResidualRow>{{0, 2.5, 4}, {1, 3.0, 2}}));
}

TEST(DcrnnBacktestReport, NanActualsLeaveTheirStepAndNodeUnscored) {
  const Rows forecast = {{1.0, 2.0}, {3.0, 5.0}};
  const Rows actual = {{0.0, NAN}, {0.0, 1.0}};
  const DcrnnBacktestReport report =
      dcrnn_backtest_report(forecast, actual, {"a", "b"}, testing::graph_of(2, {{0, 1, 1.0}}));
  for (const double value : {report.by_horizon[0].mae, report.by_horizon[0].rmse, report.by_horizon[0].wape,
                             report.by_node[1].mae, report.by_node[1].rmse, report.by_node[1].wape}) {
    EXPECT_TRUE(std::isnan(value));
  }
  // All-zero actuals still score 0.0 beside them.
  EXPECT_EQ(report.by_node[0], (NodeErrorRow{"a", 2.0, std::sqrt(5.0), 0.0}));
  EXPECT_EQ(report.by_horizon[1], (HorizonErrorRow{2, 3.5, std::sqrt(12.5), 7.0}));
  const std::string text = dcrnn_backtest_report_json(report);
  EXPECT_NE(text.find(R"({"horizon":1,"mae":null,"rmse":null,"wape":null})"), std::string::npos);
  EXPECT_NE(text.find(R"({"node_id":"b","mae":null,"rmse":null,"wape":null})"), std::string::npos);
}

TEST(DcrnnBacktestReport, WithoutEdgesOnlyDistanceZero) {
  const Rows forecast = {{1.0, 2.0, 3.0}, {0.0, 0.0, 0.0}};
  const Rows actual = {{1.5, 2.0, 1.0}, {1.0, -1.0, 0.25}};
  const DcrnnBacktestReport report =
      dcrnn_backtest_report(forecast, actual, {"a", "b", "c"}, CsrAdjacency{{0, 0, 0, 0}, {}, {}});
  ASSERT_EQ(report.graph_distance_residuals.size(), 1u);
  EXPECT_EQ(report.graph_distance_residuals[0].count, 6u);
  EXPECT_DOUBLE_EQ(report.graph_distance_residuals[0].mean_abs_residual, (0.5 + 0 + 2 + 1 + 1 + 0.25) / 6.0);
  EXPECT_EQ(dcrnn_backtest_report_json(DcrnnBacktestReport{{{1, 0.5, 0.25, 0.0}}, {{"a", 1.0, 2.0, 3.0}}, {{0, 1e-6, 2}}}),
            R"({"by_horizon":[{"horizon":1,"mae":0.5,"rmse":0.25,"wape":0.0}],)"
            R"("by_node":[{"node_id":"a","mae":1.0,"rmse":2.0,"wape":3.0}],)"
            R"("graph_distance_residuals":[{"distance":0,"mean_abs_residual":1e-6,"count":2}]})");
}

TEST(DcrnnBacktestReport, DistanceRowsWeightNodesByTheSourcesReachingThem) {
  // Path 0 -> 1 -> 2: node 2 is 0, 1 and 2 hops from the three sources, node 0 only 0 hops.
  const Rows forecast = {{1.0, 10.0, 100.0}};
  const Rows actual = {{0.0, 0.0, 0.0}};
  const DcrnnBacktestReport report = dcrnn_backtest_report(forecast, actual, {"a", "b", "c"}, testing::one_way_path(3));
  EXPECT_EQ(report.graph_distance_residuals,
            (std::vector<DistanceResidualRow>{{0, 37.0, 3}, {1, 55.0, 2}, {2, 100.0, 1}}));
}

}  // namespace
}  // namespace vantrel::geo_st

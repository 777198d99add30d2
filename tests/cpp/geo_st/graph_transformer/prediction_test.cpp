#include <cmath>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "graph_transformer/gt_fixtures.hpp"
#include "vantrel/geo_st/graph_transformer/inference.hpp"
#include "vantrel/geo_st/graph_transformer/prediction.hpp"

namespace vantrel::geo_st {
namespace {

using testing::Rows;

// Chained passes written out: each pass on the last four working rows, forecasting changes from
// the window's last row.
Rows chained(const PaperGraphTransformerForecaster& model, std::size_t horizon, std::size_t* passes) {
  Rows work = model.history;
  Rows out;
  *passes = 0;
  while (out.size() < horizon) {
    const std::size_t s = work.size() - 4;
    const Rows window(work.begin() + s, work.end());
    const Rows pass = testing::reference_gated_forward(*model.trainable_state, window, s, *model.adjacency);
    ++*passes;
    const std::vector<double> last = work.back();
    for (std::size_t k = 0; k < 3 && out.size() < horizon; ++k) {
      std::vector<double> row(4);
      for (std::size_t i = 0; i < 4; ++i) row[i] = pass[i][k] + last[i];
      out.push_back(row);
      work.push_back(row);
    }
  }
  for (auto& row : out) {
    for (double& v : row) v = v * model.target_scale + model.target_mean;
  }
  return out;
}

TEST(GraphTransformerPrediction, ChainsPassesAndMapsBack) {
  const PaperGraphTransformerForecaster model = testing::gt_model();
  struct Case {
    std::size_t horizon, passes;
  };
  for (const Case c : {Case{2, 1}, Case{3, 1}, Case{7, 3}}) {
    std::size_t passes = 0;
    const Rows expected = chained(model, c.horizon, &passes);
    EXPECT_EQ(passes, c.passes);
    EXPECT_EQ(predict_paper_graph_transformer(model, c.horizon), expected);
    EXPECT_EQ(predict_median_forecast(model, c.horizon), expected);
  }
  // A head of zeros forecasts no change: the last history row, mapped back.
  PaperGraphTransformerForecaster flat = model;
  const GraphTransformerParameterLayout e = state_parameter_layout(*flat.trainable_state);
  for (std::uint64_t p = e[30]; p < e[31]; ++p) flat.trainable_state->parameters[p] = 0.0;
  for (const auto& row : predict_paper_graph_transformer(flat, 5)) {
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(row[i], model.history.back()[i] * 2.0 + 0.5);
  }
  EXPECT_NEAR(advance_time_of_day_phase(0.95, 1.0 / 10.0), 0.05, 1e-12);
  EXPECT_NEAR(advance_time_of_day_phase(advance_time_of_day_phase(0.95, 0.1), 0.1), 0.15, 1e-12);
  EXPECT_NEAR(advance_time_of_day_phase(-0.25, 0.0), 0.75, 1e-15);
}

TEST(GraphTransformerPrediction, OwnedNodesScoresAndHistoricalFits) {
  PaperGraphTransformerForecaster model = testing::gt_model();
  const Rows forecast = predict_paper_graph_transformer(model, 2);
  EXPECT_EQ(predict_owned_nodes(model, 2), forecast);
  model.owner_mask = {true, false, true, false};
  EXPECT_EQ(predict_owned_nodes(model, 2), (Rows{{forecast[0][0], forecast[0][2]}, {forecast[1][0], forecast[1][2]}}));

  Rows actual = forecast;
  actual[0][1] += 3.0;
  actual[1][3] -= 1.0;
  EXPECT_DOUBLE_EQ(score_paper_graph_transformer(model, actual), std::sqrt(10.0 / 8.0));
  EXPECT_EQ(testing::refusal([&] { score_paper_graph_transformer(model, {}); }),
            "invalid graph temporal frame: actual horizon cannot be empty");
  actual[1].pop_back();
  EXPECT_EQ(testing::refusal([&] { score_paper_graph_transformer(model, actual); }),
            "invalid graph temporal frame: prediction and actual rows must have the same width");

  const auto [first, fits] = compute_historical_fits(testing::gt_model(7));
  EXPECT_EQ(first, 4u);
  ASSERT_EQ(fits.size(), 3u);
  const PaperGraphTransformerForecaster seven = testing::gt_model(7);
  for (std::size_t p = 4; p < 7; ++p) {
    const Rows window(seven.history.begin() + (p - 4), seven.history.begin() + p);
    const Rows pass = testing::reference_gated_forward(*seven.trainable_state, window, p - 4, *seven.adjacency);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(fits[p - 4][i], (pass[i][0] + seven.history[p - 1][i]) * 2.0 + 0.5);
  }
  EXPECT_TRUE(compute_historical_fits(testing::gt_model(4)).second.empty());
}

TEST(GraphTransformerPrediction, RefusalsBeforeAnyPass) {
  const std::string prefix = "invalid graph temporal frame: ";
  const std::string incompatible = prefix +
      "paper graph-transformer artifact is incompatible with the current native architecture; refit and save the "
      "model with this Vantrel version";
  const PaperGraphTransformerForecaster unfitted = new_paper_graph_transformer_forecaster(testing::small_gt_config());
  EXPECT_EQ(testing::refusal([&] { predict_paper_graph_transformer(unfitted, 0); }),
            prefix + "prediction horizon must be positive");
  EXPECT_EQ(testing::refusal([&] { predict_paper_graph_transformer(unfitted, 1); }), "model must be fit before prediction");
  EXPECT_EQ(testing::refusal([&] { compute_historical_fits(unfitted); }), "model must be fit before prediction");
  struct Case {
    const char* name;
    std::function<void(PaperGraphTransformerForecaster&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"shared segments missing", [](auto& m) { m.shared_segments_missing = true; },
       prefix + "shard-local LSTTN state has no shared segments; load it with load_shard or load_shard_pair"},
      {"zero heads", [](auto& m) { m.config.attention_heads = 0; m.trainable_state->attention_heads = 0; },
       prefix + "invalid paper graph transformer configuration"},
      {"batch of 33", [](auto& m) { m.config.batch_size = 33; }, prefix + "invalid paper graph transformer configuration"},
      {"edge beyond the nodes", [](auto& m) { m.adjacency->indices[2] = 4; }, prefix + "CSR edge index exceeds node count"},
      {"graph of another size", [](auto& m) { m.adjacency = CsrAdjacency{{0, 0, 0}, {}, {}}; },
       prefix + "CSR indptr length must equal node_count + 1"},
      {"short history", [](auto& m) { m.history.resize(3); }, incompatible},
      {"horizon 0", [](auto& m) { m.horizon = 0; m.trainable_state->horizons = 0; }, incompatible},
      {"state without experts", [](auto& m) {
         m.trainable_state->experts = 0;
         const std::uint64_t total = state_parameter_layout(*m.trainable_state).total();
         m.trainable_state->parameters.resize(total);
         m.trainable_state->first_moment.resize(total);
         m.trainable_state->second_moment.resize(total);
       },
       incompatible},
      {"huge shapes", [](auto& m) { m.trainable_state->nodes = std::uint64_t(1) << 62; }, incompatible},
      // Hourly patches of five-minute rows: a lookback of 4 rows holds no whole patch to encode.
      {"fusion lookback shorter than a patch", [](auto& m) {
         m.config.profile = GraphTransformerProfile::LongShortFusion;
         m.config.periodicity = 288;
         m.trainable_state->periodicity = 288;
         const std::uint64_t total = state_parameter_layout(*m.trainable_state).total();
         m.trainable_state->parameters.resize(total, 0.1);
         m.trainable_state->first_moment.resize(total);
         m.trainable_state->second_moment.resize(total);
       },
       incompatible},
      {"history row short", [](auto& m) { m.history[2].pop_back(); }, incompatible},
      {"mask short", [](auto& m) { m.owner_mask.pop_back(); }, incompatible},
  };
  for (const Case& c : cases) {
    PaperGraphTransformerForecaster model = testing::gt_model();
    c.change(model);
    EXPECT_EQ(testing::refusal([&] { predict_paper_graph_transformer(model, 2); }), c.message) << c.name;
    EXPECT_EQ(testing::refusal([&] { compute_historical_fits(model); }), c.message) << c.name;
  }
}

}  // namespace
}  // namespace vantrel::geo_st

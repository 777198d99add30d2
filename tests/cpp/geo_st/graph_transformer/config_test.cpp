#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "graph_transformer/gt_fixtures.hpp"
#include "vantrel/geo_st/graph_transformer/config.hpp"
#include "vantrel/geo_st/graph_transformer/prediction.hpp"

namespace vantrel::geo_st {
namespace {

TEST(GraphTransformerConfig, ConstructionRules) {
  using C = PaperGraphTransformerConfig;
  struct Case {
    const char* name;
    std::function<void(C&)> change;
    bool accepted;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"defaults", [](C&) {}, true},
      {"lookback 1", [](C& c) { c.lookback = 1; }, false},
      {"lookback 2", [](C& c) { c.lookback = 2; }, true},
      {"16 units, 4 heads", [](C& c) { c.hidden_size = 16; c.attention_heads = 4; }, true},
      {"16 units, 3 heads", [](C& c) { c.hidden_size = 16; c.attention_heads = 3; }, false},
      {"16 units, 32 heads", [](C& c) { c.hidden_size = 16; c.attention_heads = 32; }, false},
      {"no heads", [](C& c) { c.attention_heads = 0; }, false},
      {"no units", [](C& c) { c.hidden_size = 0; }, false},
      {"no orders", [](C& c) { c.graph_order = 0; }, false},
      {"no experts", [](C& c) { c.experts = 0; }, false},
      {"no period", [](C& c) { c.periodicity = 0; }, false},
      {"no recent window", [](C& c) { c.recent_window = 0; }, false},
      {"recent beyond lookback", [](C& c) { c.recent_window = 24; c.lookback = 12; }, true},
      {"fusion recent beyond lookback",
       [](C& c) { c.profile = GraphTransformerProfile::LongShortFusion; c.recent_window = 24; c.lookback = 12; }, false},
      {"no epochs", [](C& c) { c.epochs = 0; }, false},
      {"rate 0", [](C& c) { c.learning_rate = 0.0; }, false},
      {"rate negative", [](C& c) { c.learning_rate = -1.0; }, false},
      {"rate NaN", [nan](C& c) { c.learning_rate = nan; }, false},
      {"rate infinite", [](C& c) { c.learning_rate = INFINITY; }, false},
      {"rate subnormal", [](C& c) { c.learning_rate = std::numeric_limits<double>::denorm_min(); }, true},
      {"decay 0", [](C& c) { c.weight_decay = 0.0; }, true},
      {"decay -0", [](C& c) { c.weight_decay = -0.0; }, true},
      {"decay negative", [](C& c) { c.weight_decay = -1e-9; }, false},
      {"decay NaN", [nan](C& c) { c.weight_decay = nan; }, false},
      {"decay infinite", [](C& c) { c.weight_decay = INFINITY; }, false},
      {"batch 32", [](C& c) { c.batch_size = 32; }, true},
      {"batch 33", [](C& c) { c.batch_size = 33; }, false},
      {"batch 0", [](C& c) { c.batch_size = 0; }, false},
  };
  for (const Case& c : cases) {
    C config;
    config.backend = testing::cpu();
    c.change(config);
    EXPECT_EQ(testing::refusal([&] { new_paper_graph_transformer_forecaster(config); }),
              c.accepted ? "" : "invalid graph temporal frame: invalid paper graph transformer configuration")
        << c.name;
  }
  const PaperGraphTransformerForecaster fresh = new_paper_graph_transformer_forecaster(testing::small_gt_config());
  EXPECT_EQ(fresh.target_scale, 1.0);
  EXPECT_EQ(fresh.target_mean, 0.0);
  EXPECT_EQ(fresh.horizon, 0u);
  EXPECT_FALSE(fresh.trainable_state.has_value());
  EXPECT_EQ(testing::refusal([&] { predict_paper_graph_transformer(fresh, 3); }), "model must be fit before prediction");
}

TEST(GraphTransformerConfig, ProfileOptionsAndSpellings) {
  struct Case {
    const char* option;
    GraphTransformerProfile profile;
    const char* spelling;
  };
  using P = GraphTransformerProfile;
  for (const Case c : {Case{"heterogeneous_moe", P::HeterogeneousMoe, "heterogeneous_mo_e"},
                       Case{"efficient_high_order", P::EfficientHighOrder, "efficient_high_order"},
                       Case{"long_short_fusion", P::LongShortFusion, "long_short_fusion"},
                       Case{"gated_graph_temporal", P::GatedGraphTemporal, "gated_graph_temporal"},
                       Case{"spatial_shift_graphon_moe", P::SpatialShiftGraphonMoe, "spatial_shift_graphon_mo_e"}}) {
    EXPECT_EQ(parse_graph_transformer_profile(c.option), c.profile);
    EXPECT_EQ(graph_transformer_profile_spelling(c.profile), c.spelling);
  }
  for (const char* text : {"heterogeneous_mo_e", "Long_short_fusion", ""}) {
    EXPECT_EQ(testing::refusal([&] { parse_graph_transformer_profile(text); }),
              std::string("invalid graph temporal frame: unknown graph transformer profile ") + text);
  }
}

}  // namespace
}  // namespace vantrel::geo_st

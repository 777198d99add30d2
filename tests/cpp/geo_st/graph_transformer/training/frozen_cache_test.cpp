#include <cmath>
#include <functional>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "graph_transformer/gt_profiles.hpp"
#include "vantrel/geo_st/graph_transformer/training/frozen_cache.hpp"

namespace vantrel::geo_st {
namespace {

using testing::Rows;

struct LsttnSetup {
  TrainableGraphTransformerState state = testing::profile_state(GraphTransformerProfile::LongShortFusion, 3);
  CsrAdjacency graph = row_normalize_adjacency(testing::gt_graph());
  GraphTemporalFrame frame;
  std::vector<std::uint64_t> origins;
  std::vector<FrozenPatchEncoding> cache;
  Rows phases;

  LsttnSetup() {
    frame = testing::frame_of(testing::gt_model(14).history, testing::gt_graph(), 3);
    origins.resize(14 - 4 - 3 + 1);
    std::iota(origins.begin(), origins.end(), 0);
    cache = build_frozen_mst_cache(origins, 4, state, frame.target);
    phases.assign(14, std::vector<double>(4));
    for (std::size_t t = 0; t < 14; ++t) {
      for (std::size_t n = 0; n < 4; ++n) phases[t][n] = double((t + n) % 24) / 24.0;
    }
  }

  LsttnSampleContext context(bool cached) const {
    LsttnSampleContext c;
    c.lookback = 4;
    c.origins = origins;
    c.state = &state;
    c.history = frame.target;
    c.adjacency = &graph;
    c.targets = frame.target;
    c.frame = &frame;
    c.cache = cached ? &cache : nullptr;
    c.time_of_day = std::span<const std::vector<double>>(phases);
    return c;
  }

  // The prediction values of the origin's training pass.
  Rows predictions(std::uint64_t origin) const {
    testing::ProfilePass pass;
    pass.profile = GraphTransformerProfile::LongShortFusion;
    pass.origin = origin;
    pass.training = true;
    pass.encoding = &cache[origin];
    const Rows window(frame.target.begin() + origin, frame.target.begin() + origin + 4);
    const Rows phase_rows(phases.begin() + origin, phases.begin() + origin + 4);
    pass.phases = &phase_rows;
    return testing::prediction_values(testing::run_pass(state, window, graph, pass));
  }
};

TEST(FrozenMstCache, OneEncodingPerOriginOnAnyNumberOfThreads) {
  const LsttnSetup s;
  ASSERT_EQ(s.cache.size(), s.origins.size());
  for (const std::uint64_t origin : s.origins) {
    const std::span<const std::vector<double>> rows(s.frame.target.data() + origin, 4);
    EXPECT_EQ(s.cache[origin], encode_frozen_mst_patches(s.state, rows, 4, nullptr));
  }
  EXPECT_EQ(testing::in_arena(8, [&] { return build_frozen_mst_cache(s.origins, 4, s.state, s.frame.target); }),
            testing::in_arena(1, [&] { return build_frozen_mst_cache(s.origins, 4, s.state, s.frame.target); }));
  EXPECT_EQ(frozen_cache_values(7, 4, 24, 4, 4), 7u * 4 * 4 * 4);
  EXPECT_EQ(frozen_cache_values(7, 100, 96, 4, 4), 7u * 25 * 4 * 4);
  EXPECT_EQ(frozen_cache_values(1ULL << 40, 1ULL << 20, 24, 1ULL << 20, 4), ~0ULL);
}

TEST(LsttnSampleGradient, SameWithAndWithoutTheCache) {
  const LsttnSetup s;
  for (const std::uint64_t origin : {0u, 3u, 7u}) {
    const LsttnGradient cached = lsttn_sample_gradient(s.context(true), origin);
    const LsttnGradient computed = lsttn_sample_gradient(s.context(false), origin);
    EXPECT_EQ(cached.loss, computed.loss);
    EXPECT_EQ(cached.gradient, computed.gradient);
    EXPECT_GT(cached.loss, 0.0);
  }
}

// Which cells count, with which weight: the loss against its definition over the predictions.
TEST(LsttnSampleGradient, MasksAndWeightsChooseTheTerms) {
  using Grid = std::vector<std::vector<bool>>;
  struct Case {
    const char* name;
    std::function<void(GraphTemporalFrame&)> change;
  };
  const std::vector<Case> cases = {
      {"every cell", [](GraphTemporalFrame&) {}},
      {"target mask", [](GraphTemporalFrame& f) {
         f.target_mask = Grid(14, std::vector<bool>(4, true));
         (*f.target_mask)[7][1] = false;
         (*f.target_mask)[9][3] = false;
       }},
      {"imputed", [](GraphTemporalFrame& f) {
         f.imputed_mask = Grid(14, std::vector<bool>(4, false));
         (*f.imputed_mask)[8][0] = true;
       }},
      {"owned nodes", [](GraphTemporalFrame& f) { f.owner_mask = std::vector<bool>{true, false, true, false}; }},
      {"weights", [](GraphTemporalFrame& f) {
         f.target_weights = Rows(14, std::vector<double>{1.0, 2.0, 0.0, 0.5});
       }},
      {"all together", [](GraphTemporalFrame& f) {
         f.target_mask = Grid(14, std::vector<bool>(4, true));
         (*f.target_mask)[7][2] = false;
         f.imputed_mask = Grid(14, std::vector<bool>(4, false));
         (*f.imputed_mask)[9][0] = true;
         f.owner_mask = std::vector<bool>{true, true, true, false};
         f.target_weights = Rows(14, std::vector<double>{3.0, 0.25, 1.0, 1.0});
       }},
      {"nothing counts", [](GraphTemporalFrame& f) { f.target_weights = Rows(14, std::vector<double>(4, 0.0)); }},
  };
  const std::uint64_t origin = 3;
  for (const Case& c : cases) {
    LsttnSetup s;
    c.change(s.frame);
    const Rows predicted = s.predictions(origin);
    double total = 0.0;
    std::vector<std::vector<double>> weight(3, std::vector<double>(4, 0.0));
    for (std::size_t k = 0; k < 3; ++k) {
      for (std::size_t n = 0; n < 4; ++n) {
        const std::size_t row = origin + 4 + k;
        const bool counted = (!s.frame.target_mask || (*s.frame.target_mask)[row][n]) &&
                             (!s.frame.imputed_mask || !(*s.frame.imputed_mask)[row][n]) &&
                             (!s.frame.owner_mask || (*s.frame.owner_mask)[n]);
        weight[k][n] = counted ? (s.frame.target_weights ? (*s.frame.target_weights)[row][n] : 1.0) : 0.0;
        total += weight[k][n];
      }
    }
    double expected = 0.0;
    for (std::size_t n = 0; n < 4; ++n) {
      for (std::size_t k = 0; k < 3; ++k) {
        const double d = s.state.target_scale * (predicted[n][k] - s.frame.target[origin + 4 + k][n]);
        expected += std::sqrt(d * d + 1e-12) * weight[k][n] / std::max(total, 1.0);
      }
    }
    const LsttnGradient g = lsttn_sample_gradient(s.context(true), origin);
    EXPECT_NEAR(g.loss, expected, 1e-12) << c.name;
    const bool any = total > 0.0;
    EXPECT_EQ(std::any_of(g.gradient.begin(), g.gradient.end(), [](double v) { return v != 0.0; }), any) << c.name;
  }
}

TEST(LsttnBatch, AveragedInOriginOrderTheSameOnOneAndEightThreads) {
  const LsttnSetup s;
  const std::vector<std::uint64_t> batch = {1, 2, 4, 6, 7};
  const LsttnGradient one = testing::in_arena(1, [&] { return evaluate_lsttn_batch(s.context(true), batch); });
  const LsttnGradient eight = testing::in_arena(8, [&] { return evaluate_lsttn_batch(s.context(false), batch); });
  EXPECT_EQ(one.loss, eight.loss);
  EXPECT_EQ(one.gradient, eight.gradient);
  LsttnGradient sum;
  sum.gradient.assign(one.gradient.size(), 0.0);
  for (const std::uint64_t origin : batch) {
    const LsttnGradient g = lsttn_sample_gradient(s.context(true), origin);
    sum.loss += g.loss;
    for (std::size_t i = 0; i < g.gradient.size(); ++i) sum.gradient[i] += g.gradient[i];
  }
  for (double& v : sum.gradient) v *= 1.0 / 5.0;
  EXPECT_EQ(one.loss, sum.loss * (1.0 / 5.0));
  EXPECT_EQ(one.gradient, sum.gradient);
}

}  // namespace
}  // namespace vantrel::geo_st

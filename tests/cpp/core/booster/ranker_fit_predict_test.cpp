#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builder_test_support.hpp"
#include "test_support.hpp"
#include "vantrel/core/booster/backend.hpp"
#include "vantrel/core/booster/ranker.hpp"
#include "vantrel/core/objectives/ranking.hpp"

namespace vantrel::core {
namespace {

using testing::invalid_input_message;
using testing::Lcg;
using W = std::vector<double>;
using G = std::vector<std::uint64_t>;

struct Ranking {
  Dataset dataset;
  W y;
  G groups;
};

// Groups of 10 rows; the relevance grade grows with feature 0.
Ranking make_ranking(std::size_t groups) {
  Lcg rng(21);
  const std::size_t n = groups * 10;
  std::vector<double> v(n * 2);
  W y(n);
  for (std::size_t r = 0; r < n; ++r) {
    v[2 * r] = rng.uniform();
    v[2 * r + 1] = rng.uniform();
    y[r] = std::floor(v[2 * r] * 4.0);
  }
  return {dataset_from_values(n, 2, std::move(v)), std::move(y), G(groups, 10)};
}

RankerConfig small_ranker_config(RankingObjective objective) {
  RankerConfig c;
  c.objective = objective;
  c.n_estimators = 8;
  c.learning_rate = 0.3;
  c.min_samples_leaf = 5;
  c.max_depth = 3;
  return c;
}

TEST(RankerFit, BothObjectivesLearnTheOrder) {
  const auto data = make_ranking(20);
  for (const auto objective : {RankingObjective::PairwiseLogit, RankingObjective::LambdaRank}) {
    const Ranker ranker = build_ranker(small_ranker_config(objective), "cpu");
    const RankerModel model = fit_ranker(ranker, data.dataset, data.y, data.groups);
    ASSERT_EQ(model.trees.size(), 8u);
    EXPECT_EQ(model.init_score, 0.0);
    ASSERT_EQ(model.training_history.size(), 24u);
    EXPECT_EQ(model.training_history[0].name, "train/ndcg");
    EXPECT_EQ(model.training_history[1].name, "train/map");
    EXPECT_EQ(model.training_history[2].name, "train/mrr");
    EXPECT_EQ(model.training_history[3].iteration, 2u);
    const RankingMetrics m = compute_ranker_metrics(model, data.dataset, data.y, data.groups);
    EXPECT_GT(m.ndcg, 0.95);
    EXPECT_DOUBLE_EQ(m.ndcg, model.training_history[21].value);

    // The CPU path sums the scaled tree values from -0.0 and adds the initial score last.
    const auto scores = predict_ranker_scores(model, data.dataset);
    RankerModel unrecorded = model;
    unrecorded.training_config.reset();
    EXPECT_EQ(predict_ranker_scores(unrecorded, data.dataset), scores);
    double expected = -0.0;
    for (const Tree& t : model.trees) expected += evaluate_node_dataset(t.root, data.dataset, 3) * model.learning_rate;
    EXPECT_EQ(scores[3], model.init_score + expected);
  }
}

TEST(RankerFit, ValidationOrder) {
  const auto data = make_ranking(2);
  auto fit = [&](std::function<void(RankerConfig&)> edit, W y, G groups, std::optional<W> weights = std::nullopt) {
    return [=, &data] {
      RankerConfig c = small_ranker_config(RankingObjective::PairwiseLogit);
      edit(c);
      const Ranker r = build_ranker(c, "cpu");
      if (weights) {
        fit_ranker(r, data.dataset, y, groups, std::span<const double>(*weights));
      } else {
        fit_ranker(r, data.dataset, y, groups);
      }
    };
  };
  const auto none = [](RankerConfig&) {};
  W bad_y = data.y;
  bad_y[4] = std::nan("");
  CsrGraph graph{20, std::vector<std::size_t>(21, 0), {}, {}};
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {fit([](auto& c) { c.learning_rate = 0.0; }, data.y, data.groups), "learning_rate must be positive and finite"},
      {fit([](auto& c) { c.min_gain = -0.0; }, data.y, data.groups), "<no error>"},
      {fit([&](auto& c) { c.graph_leaf_smoothing = GraphLeafSmoothing{graph, 1.0, 1}; c.fuzzy = true; },
           data.y, data.groups),
       "graph_leaf_smoothing requires hard routing"},
      {fit([&](auto& c) {
             c.graph_leaf_smoothing = GraphLeafSmoothing{graph, 1.0, 1};
             c.fuzzy = true;
             c.leaf_predictor = LeafPredictorKind::Linear;
           },
           data.y, data.groups),
       "graph_leaf_smoothing requires constant leaves"},
      {fit(none, W(19, 0.0), data.groups), "X row count must match y length"},
      {fit(none, bad_y, data.groups), "ranking targets must be finite"},
      {fit(none, data.y, G{}), "ranking groups must not be empty"},
      {fit(none, data.y, G{10, 0, 10}), "ranking group sizes must be positive"},
      {fit(none, data.y, G{10, 11}), "ranking group sizes sum to 21, but there are 20 rows"},
      {fit(none, data.y, data.groups, W(20, -1.0)), "sample weights must be finite and non-negative"},
  };
  for (const auto& c : cases) EXPECT_EQ(invalid_input_message(c.call), c.message);
}

TEST(RankerPredict, InputChecksAndOneRound) {
  const auto data = make_ranking(3);
  RankerConfig c = small_ranker_config(RankingObjective::LambdaRank);
  c.n_estimators = 1;
  const RankerModel model = fit_ranker(build_ranker(c, "cpu"), data.dataset, data.y, data.groups);
  EXPECT_EQ(model.trees.size(), 1u);
  EXPECT_EQ(model.training_history.size(), 3u);
  for (const auto& h : model.training_history) EXPECT_EQ(h.iteration, 1u);
  const Dataset narrow = dataset_from_values(1, 1, {0.5});
  EXPECT_EQ(invalid_input_message([&] { predict_ranker_scores(model, narrow); }), "X has 1 features, but model expects 2");
  RankerModel list_model = model;
  list_model.trees[0].root = make_branch(Split::SparseListContainsAny{0, {1}, false}, make_leaf(1.0), make_leaf(0.0));
  EXPECT_TRUE(ranker_requires_sparse_sets(list_model));
  EXPECT_EQ(invalid_input_message([&] { predict_ranker_scores(list_model, data.dataset); }),
            "prediction requires sparse_sets for a model with list-valued sparse splits");
  // On the "cpu" backend the dispatch never asks the accelerator, however many pairs there are.
  const W y(200, 0.0);
  W graded = y;
  for (std::size_t i = 0; i < graded.size(); ++i) graded[i] = static_cast<double>(i);
  const W raw(200, 0.0);
  const auto direct = ranking_gradients(graded, raw, std::nullopt, std::nullopt, false);
  const auto dispatched = ranking_gradients_dispatch(false, graded, raw, std::nullopt, std::nullopt, model.training_config->backend.value());
  EXPECT_EQ(direct, dispatched);
}

TEST(RankerAccelerated, ChunkedPairScoringAndDenseScoresMatchTheCpu) {
  // The accelerator's own CPU kernels stand in for a device: the layouts are what is under test.
  const BackendSelection cpu = core::select_backend_for_operation("cpu", accel::AcceleratorOperation::PairScoring);
  Lcg rng(5);
  W y(30), raw(30);
  for (std::size_t i = 0; i < 30; ++i) {
    y[i] = std::floor(rng.uniform() * 3.0);
    raw[i] = rng.uniform() * 2.0 - 1.0;
  }
  const G groups{12, 18};
  for (const std::size_t per_call : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
    const auto probabilities = accelerated_pair_probabilities(y, raw, groups, cpu, per_call);
    const auto ranges = ranking_group_ranges(std::span<const std::uint64_t>(groups), 30);
    ASSERT_EQ(probabilities.size(), ranking_pair_count(y, ranges));
    const auto accelerated = ranking_gradients(y, raw, std::nullopt, groups, true, std::span<const double>(probabilities));
    const auto direct = ranking_gradients(y, raw, std::nullopt, groups, true);
    for (std::size_t i = 0; i < 30; ++i) {
      EXPECT_NEAR(accelerated[i].gradient, direct[i].gradient, 1e-6);
      EXPECT_NEAR(accelerated[i].hessian, direct[i].hessian, 1e-6);
    }
  }
  const auto data = make_ranking(4);
  const RankerModel model = fit_ranker(build_ranker(small_ranker_config(RankingObjective::PairwiseLogit), "cpu"), data.dataset,
                                       data.y, data.groups);
  const auto dense = ranker_dense_scores(model, data.dataset, cpu);
  const auto scores = predict_ranker_scores(model, data.dataset);
  for (std::size_t i = 0; i < scores.size(); ++i) EXPECT_NEAR(dense[i], scores[i], 1e-5);
}

}  // namespace
}  // namespace vantrel::core

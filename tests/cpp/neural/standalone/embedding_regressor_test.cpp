// The embedding-table regressor: checks in order, planted per-id effects on held-out samples,
// unseen ids on the fallback, and failed refits changing nothing.

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "standalone/planted_graph.hpp"
#include "test_support.hpp"
#include "vantrel/neural/artifact/regressor_artifacts.hpp"
#include "vantrel/neural/standalone/embedding_regressor.hpp"

namespace vantrel::neural {
namespace {

using testing::error_of;
using Rows = std::vector<std::vector<double>>;

StandaloneNeuralEmbeddingRegressor regressor(ArtifactFallbackKind fallback = GlobalMeanVector{}) {
  return new_standalone_embedding_regressor(4, fallback, 3, 1.0, StandaloneBoosterConfig{});
}

TEST(EmbeddingRegressorTest, ChecksInOrder) {
  StandaloneBoosterConfig bad;
  bad.n_estimators = 0;
  EXPECT_EQ(error_of([&] { new_standalone_embedding_regressor(0, ZeroVector{}, std::nullopt, 1.0, bad); }),
            "invalid argument: dim must be positive");
  EXPECT_EQ(error_of([&] { new_standalone_embedding_regressor(2, ZeroVector{}, std::nullopt, 1.0, bad); }),
            "invalid argument: n_estimators must be positive");

  StandaloneNeuralEmbeddingRegressor r = regressor();
  const std::vector<std::uint64_t> three{1, 2, 3};
  const std::vector<double> two{1.0, 2.0};
  const std::vector<double> with_nan{1.0, std::nan("")};
  EXPECT_EQ(error_of([&] { standalone_embedding_regressor_fit(r, three, two, std::nullopt); }),
            "invalid argument: ids and target must have the same length");
  EXPECT_EQ(error_of([&] { standalone_embedding_regressor_fit(r, {}, {}, std::nullopt); }),
            "invalid argument: target must not be empty");
  EXPECT_EQ(error_of([&] { standalone_embedding_regressor_fit(r, three, with_nan, std::nullopt); }),
            "invalid argument: target values must be finite");
  StandaloneNeuralEmbeddingRegressor bad_strength = new_standalone_embedding_regressor(2, ZeroVector{}, 1, 0.0, {});
  EXPECT_EQ(error_of([&] { standalone_embedding_regressor_fit(bad_strength, three, std::vector<double>{1.0, 2.0, 3.0}, std::nullopt); }),
            "invalid argument: prior_strength must be positive and finite");
  const Rows one_column{{1.0}, {2.0}};
  EXPECT_EQ(error_of([&] { standalone_embedding_regressor_predict(r, three, DenseRows(one_column)); }),
            "invalid argument: model is not fitted");

  std::vector<std::uint64_t> ids;
  std::vector<double> y;
  for (std::uint64_t i = 0; i < 40; ++i) {
    ids.push_back(i % 8);
    y.push_back(static_cast<double>(i % 8));
  }
  standalone_embedding_regressor_fit(r, ids, y, std::nullopt);
  const std::vector<std::uint64_t> pair{1, 2};
  EXPECT_EQ(error_of([&] { standalone_embedding_regressor_predict(r, pair, DenseRows(one_column)); }),
            "invalid argument: dense feature width does not match fitted model");
  const Rows none;
  EXPECT_EQ(error_of([&] { standalone_embedding_regressor_predict(r, pair, DenseRows(none)); }),
            "invalid argument: dense length 0 does not match ids length 2");
  const Rows ragged{{1.0}, {}};
  EXPECT_EQ(error_of([&] { standalone_embedding_regressor_predict(r, pair, DenseRows(ragged)); }),
            "invalid argument: dense rows must have a consistent width");
  EXPECT_EQ(standalone_embedding_regressor_predict(r, pair, std::nullopt).size(), 2u);
}

struct PlantedIds {
  std::vector<std::uint64_t> ids;
  std::vector<double> y;
  Rows dense;
};

// 1000 ids with effects in [-2, 2] and a dense column adding 0.5 x; `per_id` samples each.
PlantedIds planted_ids(std::size_t per_id, std::uint32_t seed) {
  std::mt19937_64 engine(11);
  std::uniform_real_distribution<double> effect(-2.0, 2.0);
  std::vector<double> effects(1000);
  for (double& e : effects) e = effect(engine);
  std::mt19937_64 draws(seed);
  std::normal_distribution<double> noise(0.0, 0.2);
  std::uniform_real_distribution<double> column(-1.0, 1.0);
  PlantedIds p;
  for (std::size_t k = 0; k < per_id; ++k) {
    for (std::uint64_t id = 0; id < effects.size(); ++id) {
      const double x = column(draws);
      p.ids.push_back(id * 7919 + 13);
      p.dense.push_back({x});
      p.y.push_back(effects[id] + 0.5 * x + noise(draws));
    }
  }
  return p;
}

TEST(EmbeddingRegressorTest, LearnsPlantedEffectsAndSendsUnseenIdsToTheFallback) {
  const PlantedIds train = planted_ids(12, 1);
  const PlantedIds held_out = planted_ids(2, 2);
  StandaloneBoosterConfig booster;
  booster.n_estimators = 200;
  booster.learning_rate = 0.1;
  StandaloneNeuralEmbeddingRegressor r = new_standalone_embedding_regressor(4, ZeroVector{}, std::nullopt, 1.0, booster);
  standalone_embedding_regressor_fit(r, train.ids, train.y, DenseRows(train.dense));
  EXPECT_EQ(r.dense_width, 1u);
  EXPECT_EQ(r.model->feature_count, 5u);
  const std::vector<double> predicted = standalone_embedding_regressor_predict(r, held_out.ids, DenseRows(held_out.dense));
  EXPECT_GT(testing::r_squared(predicted, held_out.y), 0.8);

  // Unseen ids all take the zero vector: their rows are the dense value then zeros.
  const std::vector<std::uint64_t> unseen{5, 6, 999999};
  const Rows column{{0.25}, {0.25}, {0.25}};
  const std::vector<double> fallback = standalone_embedding_regressor_predict(r, unseen, DenseRows(column));
  const std::vector<double> zero_row =
      predict_standalone_booster(*r.model, FeatureMatrix{{0.25, 0.0, 0.0, 0.0, 0.0}, 1, 5});
  EXPECT_EQ(fallback, std::vector<double>(3, zero_row[0]));
}

TEST(EmbeddingRegressorTest, AFailedRefitChangesNothing) {
  testing::ScratchDirectory dir;
  const PlantedIds train = planted_ids(2, 1);
  StandaloneNeuralEmbeddingRegressor r = regressor(ParentCell{7});
  standalone_embedding_regressor_fit(r, train.ids, train.y, DenseRows(train.dense));
  const std::vector<std::uint64_t> probe{13, 7932, 4};
  const Rows probe_dense{{0.1}, {-0.3}, {0.9}};
  const std::vector<double> before = standalone_embedding_regressor_predict(r, probe, DenseRows(probe_dense));
  save_standalone_embedding_regressor_file(r, dir.path("before.json"));

  const std::vector<std::uint64_t> ids{1, 2, 3};
  const std::vector<double> y{1.0, 2.0, 3.0};
  const Rows ragged{{1.0}, {2.0, 3.0}, {4.0}};
  const Rows short_dense{{1.0}};
  StandaloneNeuralEmbeddingRegressor unknown_backend = r;
  unknown_backend.booster_config.backend = "gpu";
  StandaloneNeuralEmbeddingRegressor zero_trees = r;
  zero_trees.booster_config.n_estimators = 0;
  const std::vector<std::pair<StandaloneNeuralEmbeddingRegressor*, std::function<void(StandaloneNeuralEmbeddingRegressor&)>>>
      failures = {
          {&r, [&](auto& m) { standalone_embedding_regressor_fit(m, ids, std::vector<double>{1.0}, std::nullopt); }},
          {&r, [&](auto& m) { standalone_embedding_regressor_fit(m, ids, y, DenseRows(short_dense)); }},
          {&r, [&](auto& m) { standalone_embedding_regressor_fit(m, ids, y, DenseRows(ragged)); }},
          {&unknown_backend, [&](auto& m) { standalone_embedding_regressor_fit(m, ids, y, std::nullopt); }},
          {&zero_trees, [&](auto& m) { standalone_embedding_regressor_fit(m, ids, y, std::nullopt); }},
      };
  for (const auto& [model, fail] : failures) {
    EXPECT_NE(error_of([&] { fail(*model); }), "<no error>");
    EXPECT_EQ(standalone_embedding_regressor_predict(*model, probe, DenseRows(probe_dense)), before);
    model->booster_config = r.booster_config;
    save_standalone_embedding_regressor_file(*model, dir.path("after.json"));
    EXPECT_EQ(dir.read("after.json"), dir.read("before.json"));
  }
  EXPECT_EQ(error_of([&] { standalone_embedding_regressor_fit(zero_trees, ids, y, std::nullopt); }), "<no error>");
}

}  // namespace
}  // namespace vantrel::neural

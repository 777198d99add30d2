#include "vantrel/neural/forecasting/lane_neural_panel.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/neural_panel_support.hpp"
#include "test_support.hpp"
#include "vantrel/json/codec.hpp"
#include "vantrel/neural/splitmix.hpp"

namespace vantrel::neural {
namespace {

using forecasting::ForecastFrame;
using forecasting::ForecastResult;
using testing::model_error_of;

TEST(LaneHashTest, EmbeddingsAndFractions) {
  EXPECT_EQ(lane_text_hash("", 42), 42u);
  EXPECT_EQ(lane_text_hash("ab", 7), ((7 * 16777619ULL) ^ 'a') * 16777619ULL ^ 'b');
  const std::uint64_t h = lane_text_hash("A", 5);
  const double mixed = static_cast<double>(SplitMix64(h).next() >> 11);
  EXPECT_EQ(lane_embedding_values(h, 1), std::vector<double>{std::sin(1.0 * (mixed + 1.0) * 0.037) * 0.01 * 100.0});
  LaneEmbeddings origins;
  LaneEmbeddings destinations;
  const std::vector<double> first = lane_origin_embedding(origins, "A", 5, 3);
  EXPECT_EQ(lane_origin_embedding(origins, "A", 5, 3), first);  // made once, then reused
  EXPECT_EQ(origins.size(), 1u);
  EXPECT_EQ(first, lane_embedding_values(lane_text_hash("A", 5), 3));
  EXPECT_NE(lane_destination_embedding(destinations, "A", 5, 3), first);
  EXPECT_EQ(lane_destination_embedding(destinations, "A", 5, 3), lane_embedding_values(lane_text_hash("A", 5 ^ 0xd057), 3));
  LaneEmbeddings lanes;
  EXPECT_EQ(lane_id_embedding(lanes, "A:B", 5, 2), lane_embedding_values(lane_text_hash("A:B", 5 ^ 0x1a9e), 2));
  EXPECT_EQ(lane_hash_fraction(""), 0.5603);
  EXPECT_EQ(lane_fallback_keys("A->B"), (std::vector<std::string>{"pair:A:B", "origin_parent:A", "destination_parent:B",
                                                                   "origin:A", "destination:B", "global"}));
  EXPECT_EQ(lane_fallback_keys("AB"), std::vector<std::string>{"global"});
  const std::map<std::string, LaneTensor> fitted{{"x", LaneTensor{{1.0}}}};
  EXPECT_EQ(fallback_forecast_tensors(std::vector<std::string>{"x", "y"}, fitted).error,
            "missing fitted forecast tensor for fallback lane 'y'");
  EXPECT_EQ(fallback_forecast_tensors(std::vector<std::string>{"x"}, fitted).tensors.front()->front().front(), 1.0);
}

// Keys that differ only in their last characters, as numbered origins and destinations do: every
// key gets its own vector, and no two vectors are close.
TEST(LaneHashTest, DistinctKeysGetDistinctEmbeddings) {
  using Make = const std::vector<double>& (*)(LaneEmbeddings&, std::string_view, std::uint64_t, std::uint64_t);
  struct Case {
    const char* name;
    Make make;
    std::vector<std::string> keys;
  };
  std::vector<std::string> origins;
  std::vector<std::string> lanes;
  for (int i = 0; i < 100; ++i) {
    origins.push_back("origin" + std::string(i < 10 ? "00" : "0") + std::to_string(i));
    lanes.push_back(origins.back() + ":d" + std::to_string(i % 8));
  }
  const std::vector<Case> cases = {
      {"destinations d0 ... d7", &lane_destination_embedding, {"d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7"}},
      {"origins origin000 ... origin099", &lane_origin_embedding, origins},
      {"lanes origin000:d0 ... origin099:d3", &lane_id_embedding, lanes},
  };
  for (const Case& c : cases) {
    for (const std::uint64_t seed : {0ULL, 42ULL}) {
      LaneEmbeddings map;
      std::vector<std::vector<double>> vectors;
      for (const std::string& key : c.keys) vectors.push_back(c.make(map, key, seed, 4));
      for (std::size_t i = 0; i < vectors.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
          double gap = 0.0;
          for (std::size_t k = 0; k < 4; ++k) gap = std::max(gap, std::abs(vectors[i][k] - vectors[j][k]));
          EXPECT_GT(gap, 1e-3) << c.name << " seed " << seed << ": " << c.keys[i] << " and " << c.keys[j];
        }
      }
    }
  }
}

ForecastFrame lane_frame() {
  std::vector<std::pair<std::string, std::vector<double>>> series;
  const std::vector<std::pair<std::string, double>> lanes = {{"A:B", 10.0}, {"A->B", 14.0}, {"A:C", 30.0}, {"D:B", 50.0}};
  for (const auto& [id, level] : lanes) {
    std::vector<double> values;
    for (int t = 0; t < 40; ++t) values.push_back(level + 0.1 * t + std::sin(t));
    series.emplace_back(id, values);
  }
  return testing::daily_frame(series);
}

LaneNeuralPanelForecaster fitted_lanes() {
  NeuralPanelConfig panel = testing::cpu_panel_config();
  panel.n_lags = 2;
  panel.n_forecasts = 2;
  panel.quantiles = {0.2};
  LaneNeuralPanelForecaster model(LaneNeuralPanelConfig{panel, 2});
  model.fit(lane_frame());
  return model;
}

TEST(LaneNeuralPanelTest, FitBuildsTheLaneState) {
  const LaneNeuralPanelForecaster model = fitted_lanes();
  const LaneState& lanes = model.lanes();
  EXPECT_EQ(lanes.generated_lane_feature_names,
            (std::vector<std::string>{"lane_origin_embedding_0", "lane_destination_embedding_0", "lane_embedding_0",
                                      "lane_origin_embedding_1", "lane_destination_embedding_1", "lane_embedding_1",
                                      "lane_graph_origin_hash", "lane_graph_destination_hash",
                                      "lane_graph_direction_hash_delta", "lane_graph_observed_lane_mean"}));
  EXPECT_EQ(lanes.origin_embeddings.size(), 2u);  // A and D
  EXPECT_EQ(lanes.lane_embeddings.size(), 4u);
  // A:B and A->B share their pair key but not their lane embedding.
  EXPECT_NE(lanes.lane_embeddings.at("A:B"), lanes.lane_embeddings.at("A->B"));
  const auto& graph = lanes.graph_directional_features.at("A:C");
  EXPECT_EQ(graph.at("direction_hash_delta"), lane_hash_fraction("A") - lane_hash_fraction("C"));
  // Bias: 5 % of the lane's distance from the global mean (local_l2 = 0).
  double total = 0.0;
  double lane_total = 0.0;
  const ForecastFrame frame = lane_frame();
  for (const auto& row : frame.rows()) {
    total += row.target;
    if (row.series_id == "D:B") lane_total += row.target;
  }
  EXPECT_DOUBLE_EQ(lanes.lane_biases.at("D:B"), (lane_total / 40.0 - total / 160.0) / 1.0 * 0.05);
  // The lane covariates are constant per lane, so the inner fit keeps them as static covariates.
  EXPECT_EQ(model.inner().record().static_future_covariates.at("A:C").size(), 10u);
  EXPECT_EQ(model.inner().config().future_regressors.size(), 10u);
}

TEST(LaneNeuralPanelTest, FallbacksForChosenLanes) {
  const LaneNeuralPanelForecaster model = fitted_lanes();
  struct Case {
    std::string id;
    std::vector<std::string> lanes;  // whose forecasts are averaged
    std::vector<std::string> biases;  // whose biases are averaged
  };
  const std::vector<Case> cases = {
      {"A:C", {"A:C"}, {"A:C"}},                                   // its own lane
      {"A:B", {"A->B", "A:B"}, {"A:B"}},                           // the same pair, own bias
      {"X:B", {"A->B", "A:B", "D:B"}, {"A->B", "A:B", "D:B"}},     // a known destination
      {"A:Z", {"A->B", "A:B", "A:C"}, {"A->B", "A:B", "A:C"}},     // a known origin
      {"A:D", {"A->B", "A:B", "A:C"}, {"A->B", "A:B", "A:C"}},     // origin before destination
      {"X:Y", {"A->B", "A:B", "A:C", "D:B"}, {"A->B", "A:B", "A:C", "D:B"}},  // nothing known
      {"XY", {"A->B", "A:B", "A:C", "D:B"}, {"A->B", "A:B", "A:C", "D:B"}},   // not a lane
  };
  const auto& biases = model.lanes().lane_biases;
  const NeuralPanelQuantilePaths paths = model.inner().forecast_quantiles(3, nullptr);
  std::vector<std::string> ids;
  for (const Case& c : cases) ids.push_back(c.id);
  const ForecastResult result = model.predict_for_lanes(3, ids);
  ASSERT_EQ(result.predictions().size(), 21u);
  for (const Case& c : cases) {
    EXPECT_EQ(model.find_fallback_lanes(c.id), c.lanes) << c.id;
    double bias = -0.0;
    for (const std::string& lane : c.biases) bias += biases.at(lane);
    bias /= static_cast<double>(c.biases.size());
    EXPECT_DOUBLE_EQ(model.lane_bias_for(c.id), bias) << c.id;
    // A fitted lane's forecast carries its own level; only lanes not fitted add the bias they borrow.
    const bool fitted = biases.contains(c.id);
    EXPECT_EQ(model.added_bias(c.id), fitted ? 0.0 : bias) << c.id;
    for (const auto& p : result.predictions()) {
      if (p.series_id != c.id) continue;
      double sum = -0.0;
      for (const std::string& lane : c.lanes) sum += paths.at(lane)[p.horizon - 1][1];  // levels [0.2, 0.5]
      EXPECT_DOUBLE_EQ(p.mean, sum / static_cast<double>(c.lanes.size()) + model.added_bias(c.id)) << c.id;
      EXPECT_EQ(p.model, "lane_neural_panel");
      EXPECT_EQ(p.timestamp, testing::day(39 + static_cast<std::int64_t>(p.horizon)));
    }
  }
  // The quantile view holds the values the point forecast picks from.
  const std::string quantiles = model.quantiles_json_for_lanes(3, std::vector<std::string>{"X:B", "X:B"});
  EXPECT_EQ(quantiles.rfind("{\n  \"quantile_levels\": [\n    0.2,\n    0.5\n  ],\n  \"series\": {\n    \"X:B\": [", 0), 0u);
  EXPECT_EQ(model_error_of([&] { model.predict_for_lanes(3, std::vector<std::string>{"X:B", "X:B"}); }).rfind(
                "duplicate forecast prediction for series X:B", 0),
            0u);
}

// Every lane predict forecasts is a fitted one, whose forecast is the inner one: a bias added on top
// would move it off the lane's level by a share of the lane's distance from the panel mean.
TEST(LaneNeuralPanelTest, PredictAndKnownFutureAddNoBiasToFittedLanes) {
  const LaneNeuralPanelForecaster model = fitted_lanes();
  const ForecastResult plain = model.inner().predict(2);
  const ForecastResult lanes = model.predict(2);
  const ForecastResult known = model.predict_with_known_future(2, {});
  for (std::size_t i = 0; i < plain.predictions().size(); ++i) {
    const auto& p = plain.predictions()[i];
    EXPECT_NE(model.lane_bias_for(p.series_id), 0.0);
    EXPECT_EQ(lanes.predictions()[i].mean, p.mean);
    EXPECT_EQ(lanes.predictions()[i].model, "lane_neural_panel");
    EXPECT_EQ(known.predictions()[i].mean, p.mean);
    EXPECT_EQ(known.predictions()[i].model, "lane_neural_panel");
  }
  const std::string metadata = json::to_string(model.metadata_json());
  EXPECT_NE(metadata.find(R"("lane_config":{"destination_embeddings":)"), std::string::npos);
  EXPECT_NE(metadata.find(R"("graph_features":["origin_hash","destination_hash","direction_hash_delta","observed_lane_mean"])"),
            std::string::npos);
  EXPECT_NE(metadata.find(R"("model":"neural_panel")"), std::string::npos);
}

// Lanes far apart in level, flat and rising, with noise in [-1, 1): every fitted lane's forecast
// stays at the lane's own level. Without the lag network the forecast is the trend and the lane
// terms alone, which hold each lane's level to well within the noise; with it the network's own
// training spread is allowed for.
TEST(LaneNeuralPanelTest, ForecastsStayAtEachLanesLevel) {
  const std::vector<double> levels = {10.0, 60.0, 200.0, 500.0};
  struct Case {
    const char* name;
    std::vector<double> slopes;
    NeuralPanelSharing trend;
    std::uint64_t n_lags;
    double tolerance;
  };
  const std::vector<Case> cases = {
      {"shared trend, flat lanes", {0.0, 0.0, 0.0, 0.0}, NeuralPanelSharing::Global, 0, 0.5},
      {"own trends, flat and rising lanes", {0.0, 0.2, 0.0, 0.5}, NeuralPanelSharing::Local, 0, 0.5},
      {"shared trend, flat lanes, lag network", {0.0, 0.0, 0.0, 0.0}, NeuralPanelSharing::Global, 7, 3.0},
      {"own trends, flat and rising lanes, lag network", {0.0, 0.2, 0.0, 0.5}, NeuralPanelSharing::Local, 7, 3.0},
  };
  for (const Case& c : cases) {
    std::uint64_t state = 5;
    std::vector<std::pair<std::string, std::vector<double>>> series;
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < levels.size(); ++i) {
      std::vector<double> values;
      for (int t = 0; t < 120; ++t) values.push_back(levels[i] + c.slopes[i] * t + testing::noise(state));
      ids.push_back("o" + std::to_string(i) + ":d" + std::to_string(i));
      series.emplace_back(ids.back(), values);
    }
    NeuralPanelConfig panel = testing::cpu_panel_config();
    panel.n_lags = c.n_lags;
    panel.trend_mode = c.trend;
    panel.learning_rate = 0.001;
    panel.epochs = 20;
    LaneNeuralPanelForecaster model(LaneNeuralPanelConfig{panel, 4});
    model.fit(testing::daily_frame(series));
    for (const ForecastResult& result : {model.predict(7), model.predict_for_lanes(7, ids)}) {
      ASSERT_EQ(result.predictions().size(), 28u) << c.name;
      for (const auto& p : result.predictions()) {
        const std::size_t i = std::stoul(p.series_id.substr(1));
        const double level = levels[i] + c.slopes[i] * static_cast<double>(119 + p.horizon);
        EXPECT_NEAR(p.mean, level, c.tolerance) << c.name << ": " << p.series_id << " step " << p.horizon;
      }
    }
  }
}

TEST(LaneNeuralPanelTest, MessagesAndFailedFits) {
  NeuralPanelConfig panel = testing::cpu_panel_config();
  LaneNeuralPanelForecaster unfitted(LaneNeuralPanelConfig{panel, 2});
  EXPECT_EQ(model_error_of([&] { unfitted.predict_for_lanes(1, std::vector<std::string>{"A:B"}); }),
            "LaneNeuralPanelForecaster must be fit before predict_for_lanes");
  EXPECT_EQ(model_error_of([&] { unfitted.predict_with_known_future(1, {}); }),
            "LaneNeuralPanelForecaster must be fit before predict");
  EXPECT_EQ(model_error_of([&] { unfitted.predict_with_known_future(0, {}); }), "forecast horizon must be positive");
  EXPECT_EQ(model_error_of([&] { unfitted.quantiles_json_for_lanes(1, std::vector<std::string>{"A:B"}); }),
            "NeuralPanelForecaster must be fit before predict");

  LaneNeuralPanelForecaster model = fitted_lanes();
  EXPECT_EQ(model_error_of([&] { model.predict_for_lanes(0, std::vector<std::string>{"A:B"}); }),
            "forecast horizon must be positive");
  EXPECT_EQ(model_error_of([&] { model.predict_for_lanes(1, std::vector<std::string>{}); }),
            "series_ids must contain at least one lane");
  const ForecastResult before = model.predict(3);
  const LaneState lanes = model.lanes();
  std::vector<std::pair<std::string, std::vector<double>>> bad = {{"A:B", std::vector<double>(10, 1.0)},
                                                                  {"plain", std::vector<double>(10, 2.0)}};
  EXPECT_EQ(model_error_of([&] { model.fit(testing::daily_frame(bad)); }),
            "lane neural panel expects series_id='origin:destination', got 'plain'");
  EXPECT_EQ(model.lanes(), lanes);
  EXPECT_TRUE(testing::same_result(model.predict(3), before));
  // A failing inner fit leaves everything as it was too.
  bad = {{"A:B", std::vector<double>(2, 1.0)}};
  EXPECT_EQ(model_error_of([&] { model.fit(testing::daily_frame(bad)); }),
            "invalid argument: series 'A:B' needs at least 4 rows for n_lags=2 and n_forecasts=2");
  EXPECT_EQ(model.lanes(), lanes);
  EXPECT_TRUE(testing::same_result(model.predict(3), before));
}

}  // namespace
}  // namespace vantrel::neural

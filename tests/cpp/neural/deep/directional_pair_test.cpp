#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "deep/pair_reference_training.hpp"
#include "test_support.hpp"
#include "vantrel/json/error.hpp"
#include "vantrel/neural/deep/directional_pair.hpp"
#include "vantrel/neural/deep/hashes.hpp"
#include "vantrel/neural/deep/pair_embedding_network.hpp"

namespace vantrel::neural {
namespace {

using testing::error_of;
using PairRows = std::vector<DeepDirectionalPairRow>;

DeepDirectionalPairRow pair_row(std::string source, std::string target, std::vector<double> features,
                                std::optional<double> y, std::optional<std::int64_t> timestamp = std::nullopt) {
  return DeepDirectionalPairRow{std::move(source), std::move(target), timestamp, std::move(features), y};
}

DirectionalPairFitOptions network_options(std::string architecture = "pair_embedding_mlp") {
  DirectionalPairFitOptions o;
  o.architecture = std::move(architecture);
  return o;
}

std::string json_message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const json::JsonError& error) {
    return error.message();
  }
  return "<no error>";
}

// Sources with effects alpha, targets with effects beta (both summing to 0), every pair observed
// `repeats` times, plus a rank-2 interaction of strength `interaction`.
struct PlantedPairs {
  PairRows rows;
  std::vector<double> alpha, beta;
};
PlantedPairs planted(std::size_t sources, std::size_t targets, std::size_t repeats, double interaction, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  PlantedPairs p;
  p.alpha.resize(sources);
  p.beta.resize(targets);
  for (double& a : p.alpha) a = normal(engine);
  for (double& b : p.beta) b = normal(engine);
  const auto centre = [](std::vector<double>& v) {
    double mean = 0;
    for (double x : v) mean += x;
    mean /= v.size();
    for (double& x : v) x -= mean;
  };
  centre(p.alpha);
  centre(p.beta);
  std::vector<std::array<double, 2>> u(sources), v(targets);
  for (auto& x : u) x = {normal(engine), normal(engine)};
  for (auto& x : v) x = {normal(engine), normal(engine)};
  for (std::size_t r = 0; r < repeats; ++r) {
    for (std::size_t i = 0; i < sources; ++i) {
      for (std::size_t j = 0; j < targets; ++j) {
        const double y = 10.0 + p.alpha[i] + p.beta[j] + interaction * (u[i][0] * v[j][0] + u[i][1] * v[j][1]);
        p.rows.push_back(pair_row("s" + std::to_string(i), "t" + std::to_string(j), {}, y));
      }
    }
  }
  return p;
}

TEST(DirectionalPairTest, HashesAndBuckets) {
  EXPECT_EQ(schema_hash_text("directional_pair", 6), "directional_pair:6:13103765873214681590");
  EXPECT_EQ(schema_hash_text("pair_regime_moe", 8), "pair_regime_moe:8:14469002685463491294");
  EXPECT_EQ(schema_hash_text("pair_temporal_ssm", 4), "pair_temporal_ssm:4:4708883577094403467");
  EXPECT_EQ(pair_bucket_index("a", "b", 0), 0u);
  EXPECT_EQ(pair_bucket_index("a", "b", 1), 0u);
  EXPECT_EQ(pair_bucket_index("a", "b", 2), 1u);
  EXPECT_EQ(pair_bucket_index("a", "b", 64), 1 + text_hash64("a->b") % 63);
  EXPECT_NE(pair_bucket_index("a", "b", 1000), pair_bucket_index("b", "a", 1000));
}

TEST(DirectionalPairTest, FitChecksInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const PairRows good{pair_row("a", "b", {1.0}, 1.0), pair_row("c", "d", {2.0}, 2.0)};
  struct Case {
    PairRows rows;
    DirectionalPairFitOptions options;
    std::optional<std::string_view> backend;
    std::string message;
  };
  DirectionalPairFitOptions bad_clip = network_options();
  bad_clip.gradient_clip = -1.0;
  DirectionalPairFitOptions nan_clip = network_options();
  nan_clip.gradient_clip = nan;
  DirectionalPairFitOptions one_bucket = network_options();
  one_bucket.pair_bucket_count = 1;
  one_bucket.gradient_clip = -1.0;
  const std::vector<Case> cases{
      {{}, network_options("Shrinkage_effects"), "quantum",
       "unknown compute backend \"quantum\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"},
      {{}, network_options("Shrinkage_effects"), "cpu", "unknown directional pair architecture Shrinkage_effects"},
      {{}, {}, "cpu", "directional pair rows cannot be empty"},
      {{pair_row("a", "b", {}, nan), pair_row("a", "b", {}, std::nullopt)}, {}, "cpu",
       "directional pair fit rows must include target values"},
      {{pair_row("a", "b", {}, nan)}, {}, "cpu", "directional pair targets must be finite"},
      {{pair_row("a", "b", {1.0}, 1.0), pair_row("a", "b", {}, 1.0)}, {}, "cpu",
       "all directional pair feature rows must have the same width"},
      {{pair_row("a", "b", {1.0}, 1.0), pair_row("a", "b", {nan}, 1.0)}, {}, "cpu",
       "all directional pair feature rows must be finite and have the same width"},
      {{pair_row("a", "b", {1.0}, 1.0), pair_row("a", "b", {}, 1.0)}, network_options(), "cpu",
       "all directional pair feature rows must be finite and have the same width"},
      {{pair_row("a", "b", {1.0}, 1.0), pair_row("a", "b", {nan}, 1.0)}, network_options("pair_temporal_ssm"), "cpu",
       "all directional pair feature rows must be finite and have the same width"},
      {good, one_bucket, "cpu", "embedding_dim, hidden_dim, and pair_bucket_count must be positive"},
      {good, bad_clip, "cpu", "gradient_clip must be zero or positive"},
      {good, nan_clip, "cpu", "gradient_clip must be zero or positive"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { fit_directional_pair(c.rows, c.options, c.backend); }), "invalid argument: " + c.message)
        << c.message;
  }
  // The sizes that go unused by the effects model are not judged.
  EXPECT_EQ(error_of([&] { fit_directional_pair(good, DirectionalPairFitOptions{"shrinkage_effects", 0, 1, 0}, "cpu"); }),
            "<no error>");
  EXPECT_EQ(error_of([&] { fit_predict_directional_pair({pair_row("a", "b", {}, std::nullopt)}); }),
            "invalid argument: directional pair fit rows must include target values");
}

TEST(DirectionalPairTest, ShrinkageWorkedValues) {
  // Mean target 10: residuals 1 and 3 for the pair a->b, 2 for c->d, -6 for e->f.
  const PairRows rows{pair_row("a", "b", {}, 11.0), pair_row("a", "b", {}, 13.0), pair_row("c", "d", {}, 12.0),
                  pair_row("e", "f", {}, 4.0)};
  const DeepDirectionalPairArtifact a = fit_directional_pair(rows, {}, "cpu");
  EXPECT_EQ(a.intercept, 10.0);
  EXPECT_EQ(a.pair_weights.at("a->b"), 1.0);
  EXPECT_EQ(a.source_weights.at("c"), 0.4);
  EXPECT_EQ(a.source_weights.at("a"), 4.0 / 6.0);
  EXPECT_EQ(a.backend.selected, "cpu");
  EXPECT_EQ(a.schema_hash, "directional_pair:0:13103765873214681590");
  // Predictions add the three effects; a reversed pair has its own key.
  const auto predictions = predict_directional_pair_artifact(a, {pair_row("a", "b", {}, {}), pair_row("b", "a", {}, {})});
  EXPECT_DOUBLE_EQ(predictions[0], ((10.0 + 1.0) + 4.0 / 6.0) + a.target_weights.at("b"));
  EXPECT_EQ(predictions[1], 10.0);
  // One row: no residual, no slope.
  const auto single = fit_directional_pair({pair_row("x", "y", {3.0, 4.0}, 7.5)}, {}, "cpu");
  EXPECT_EQ(single.intercept, 7.5);
  EXPECT_EQ(single.pair_weights.at("x->y"), 0.0);
  EXPECT_EQ(single.feature_weights, (std::vector<double>{0.0, 0.0}));
}

TEST(DirectionalPairTest, ShrinkageRecoversPlantedEffectsShrunk) {
  // Every source meets every target equally often, so a source's residual sum is n * alpha and its
  // weight alpha * n / (n + 4).
  const PlantedPairs p = planted(6, 5, 3, 0.0, 1);
  const auto a = fit_directional_pair(p.rows, {}, "cpu");
  for (std::size_t i = 0; i < 6; ++i) {
    const double n = 5 * 3;
    EXPECT_NEAR(a.source_weights.at("s" + std::to_string(i)), p.alpha[i] * n / (n + 4), 1e-12);
  }
  for (std::size_t j = 0; j < 5; ++j) {
    const double n = 6 * 3;
    EXPECT_NEAR(a.target_weights.at("t" + std::to_string(j)), p.beta[j] * n / (n + 4), 1e-12);
  }
}

TEST(DirectionalPairTest, NetworkTrainingMatchesTheReferenceBitForBit) {
  std::mt19937_64 engine(4);
  std::normal_distribution<double> normal;
  PairRows rows;
  for (int i = 0; i < 15; ++i) {
    rows.push_back(pair_row("s" + std::to_string(i % 4), "t" + std::to_string(i % 3), {normal(engine), normal(engine)},
                            normal(engine)));
  }
  DirectionalPairFitOptions o = network_options();
  o.embedding_dim = 2;
  o.hidden_dim = 3;
  o.pair_bucket_count = 5;
  o.epochs = 6;
  o.seed = 9;
  o.early_stopping_rounds = 100;
  const DeepDirectionalPairArtifact a = fit_directional_pair(rows, o, "cpu");
  testing::ReferencePairNetwork ref;
  ref.train(rows, o);
  const auto flat = [](const std::vector<std::vector<double>>& m) {
    std::vector<double> out;
    for (const auto& r : m) out.insert(out.end(), r.begin(), r.end());
    return out;
  };
  EXPECT_EQ(flat(a.source_embeddings), ref.s);
  EXPECT_EQ(flat(a.target_embeddings), ref.t);
  EXPECT_EQ(flat(a.pair_bucket_embeddings), ref.b);
  EXPECT_EQ(flat(a.dense_projection), ref.p);
  EXPECT_EQ(flat(a.hidden_weights), ref.w);
  EXPECT_EQ(a.hidden_biases, ref.hb);
  EXPECT_EQ(a.output_weights, ref.ow);
  EXPECT_EQ(a.intercept, ref.intercept);
  EXPECT_EQ(a.source_id_map, ref.sources);
  EXPECT_EQ(a.train_metrics.at("rmse"), std::sqrt(ref.mse(rows, 0, rows.size())));
  EXPECT_EQ(a.train_metrics.at("rows"), 15.0);
  EXPECT_EQ(a.feature_weights, (std::vector<double>{0.0, 0.0}));

  // Reproducible; the seed changes the start, the shuffles and the record.
  EXPECT_EQ(fit_directional_pair(rows, o, "cpu"), a);
  DirectionalPairFitOptions other = o;
  other.seed = 10;
  const auto b = fit_directional_pair(rows, other, "cpu");
  EXPECT_NE(b.source_embeddings, a.source_embeddings);
  EXPECT_EQ(b.seed, 10u);

  // Early stopping after the first epoch that does not improve, with patience 0; a zero clip
  // leaves every moment at zero, so the intercept only decays.
  DirectionalPairFitOptions frozen = o;
  frozen.gradient_clip = 0.0;
  frozen.epochs = 1;
  const auto decayed = fit_directional_pair(rows, frozen, "cpu");
  double mean = 0;
  for (const auto& r : rows) mean += *r.target;
  mean /= rows.size();
  double expected = mean;
  for (int i = 0; i < 12; ++i) expected = expected * (1.0 - o.learning_rate * o.weight_decay);
  EXPECT_EQ(decayed.intercept, expected);  // 12 training rows, one epoch
}

TEST(DirectionalPairTest, NetworkLearnsAnInteractionTheEffectsCannot) {
  PlantedPairs p = planted(20, 20, 1, 1.5, 2);
  std::mt19937_64 engine(3);
  std::shuffle(p.rows.begin(), p.rows.end(), engine);
  // Held-out pairs never seen in training, their ids known from other pairs.
  const PairRows train(p.rows.begin(), p.rows.begin() + 320);
  const PairRows test(p.rows.begin() + 320, p.rows.end());
  const auto rmse = [&](const DeepDirectionalPairArtifact& a) {
    const auto predictions = predict_directional_pair_artifact(a, test);
    double sum = 0;
    for (std::size_t i = 0; i < test.size(); ++i) sum += std::pow(predictions[i] - *test[i].target, 2);
    return std::sqrt(sum / test.size());
  };
  // One shared bucket: nothing to memorise per pair, the product of the embeddings carries the
  // interaction.
  DirectionalPairFitOptions o = network_options();
  o.pair_bucket_count = 2;
  const auto network = fit_directional_pair(train, o, "cpu");
  const auto effects = fit_directional_pair(train, {}, "cpu");
  EXPECT_LT(rmse(network), 0.5 * rmse(effects));

  // Unknown ids share row 0 and the global bucket: two unseen sources predict alike, as the
  // forward pass of row 0 does.
  const auto unknown =
      predict_directional_pair_artifact(network, {pair_row("zz1", "t3", {}, {}), pair_row("zz2", "t3", {}, {})});
  EXPECT_EQ(unknown[0], unknown[1]);
  const auto forward = pair_forward({}, network.feature_means, 0, network.target_id_map.at("t3"), 0, network);
  EXPECT_NEAR(unknown[0], forward.prediction, 1e-4 * (1 + std::abs(forward.prediction)));
}

TEST(DirectionalPairTest, ExpandedArchitectures) {
  const auto moe = expand_directional_pair_row(pair_row("a", "a", {1.0, -3.0}, 1.0), "pair_regime_moe");
  EXPECT_EQ(moe.features,
            (std::vector<double>{1.0, -3.0, unit_hash("a"), unit_hash("a"), unit_hash("a->a"), 2.0, 1.0}));
  const auto ssm = expand_directional_pair_row(pair_row("a", "b", {5.0}, 1.0, 86400 * 14), "pair_temporal_ssm");
  EXPECT_EQ(ssm.features, (std::vector<double>{5.0, 14.0, std::sin(2.0), std::cos(2.0), std::sin(14.0 / 30.0)}));
  EXPECT_EQ(expand_directional_pair_row(pair_row("a", "b", {}, 1.0), "pair_temporal_ssm").features,
            (std::vector<double>{0.0, 0.0, 1.0, 0.0}));
  EXPECT_EQ(expand_directional_pair_row(pair_row("a", "b", {}, 1.0), "pair_regime_moe").features[3], 0.0);

  PairRows rows;
  for (int i = 0; i < 14; ++i) rows.push_back(pair_row("s" + std::to_string(i % 3), "t" + std::to_string(i % 4), {1.0 * i, 2.0, -1.0 * i}, 0.5 * i, 3600 * i));
  DirectionalPairFitOptions o = network_options("pair_regime_moe");
  o.epochs = 3;
  const auto a = fit_directional_pair(rows, o, "cpu");
  EXPECT_EQ(a.architecture, "pair_regime_moe");
  EXPECT_EQ(a.feature_means.size(), 8u);
  EXPECT_EQ(a.schema_hash, "pair_regime_moe:8:14469002685463491294");
  EXPECT_EQ(a.train_metrics.size(), 3u);
  EXPECT_EQ(a.train_metrics.at("expanded_feature_count"), 8.0);
  EXPECT_EQ(predict_directional_pair_artifact(a, rows).size(), rows.size());
}

TEST(DirectionalPairTest, DocumentsRoundTripForEveryArchitecture) {
  PairRows rows;
  for (int i = 0; i < 14; ++i) rows.push_back(pair_row("s" + std::to_string(i % 3), "t" + std::to_string(i % 4), {0.1 * i}, 0.5 * i, 3600 * i));
  for (const std::string architecture : {"shrinkage_effects", "pair_embedding_mlp", "pair_regime_moe", "pair_temporal_ssm"}) {
    DirectionalPairFitOptions o = network_options(architecture);
    o.epochs = 2;
    const auto a = fit_directional_pair(rows, o, "cpu");
    const std::string text = write_deep_directional_pair_artifact_json(a);
    EXPECT_EQ(text.rfind(R"({"model_class":"DirectionalPairForecaster","model_version":"1","architecture":")" + architecture, 0), 0u);
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
    const auto back = read_deep_directional_pair_artifact_json(text);
    EXPECT_EQ(back, a) << architecture;
    EXPECT_EQ(write_deep_directional_pair_artifact_json(back), text);
    EXPECT_EQ(predict_directional_pair_artifact(back, rows), predict_directional_pair_artifact(a, rows));
  }
  const auto effects = write_deep_directional_pair_artifact_json(fit_directional_pair(rows, {}, "cpu"));
  EXPECT_NE(effects.find(R"("loss":"squared_error","seed":0,"source_id_map":{},"target_id_map":{},"pair_bucket_count":0,)"
                         R"("pair_global_bucket":0,"embedding_dim":0,"source_embeddings":[],"target_embeddings":[],)"
                         R"("pair_bucket_embeddings":[],"dense_projection":[],"hidden_weights":[],"hidden_biases":[],)"
                         R"("output_weights":[],"train_metrics":{},"backend":{)"),
            std::string::npos);
}

TEST(DirectionalPairTest, ReadingRules) {
  const std::string required = R"("model_class":"c","model_version":"v","pair_weights":{"a->b":2},"source_weights":{},)"
                               R"("target_weights":{"b":1},"feature_means":[1.0],"feature_weights":[0.5],"intercept":3,)"
                               R"("global_mean":3,"schema_hash":"h")";
  const auto minimal = read_deep_directional_pair_artifact_json("{" + required + "}");
  EXPECT_EQ(minimal.architecture, "shrinkage_effects");
  EXPECT_EQ(minimal.backend, accel::default_backend_selection());
  EXPECT_EQ(predict_directional_pair_artifact(minimal, {pair_row("a", "b", {3.0}, {})}),
            (std::vector<double>{3.0 + 2.0 + 0.0 + 1.0 + (3.0 - 1.0) * 0.5}));
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"(["c","v"])", "invalid length 3, expected struct DeepDirectionalPairArtifact with 27 elements"},
      {R"(["c","v","x",{},{},{},[],[],1,1])", "invalid length 10, expected struct DeepDirectionalPairArtifact with 27 elements"},
      {R"(["c","v","x",{},{},{},[],[],1,1,"h"])", "<no error>"},
      {R"({"model_class":"c","model_version":"v","pair_weights":{},"source_weights":{},"target_weights":{},)"
       R"("feature_means":[],"feature_weights":[],"intercept":1,"global_mean":1})",
       "missing field `schema_hash`"},
      {"{" + required + R"(,"source_id_map":{"a":-1}})", "invalid value: integer `-1`, expected u64"},
      {"{" + required + R"(,"seed":1,"seed":2})", "duplicate field `seed`"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(json_message_of([&] { read_deep_directional_pair_artifact_json(text); }), message) << text;
  }
  // An unknown architecture predicts with the effects formula.
  auto odd = minimal;
  odd.architecture = "pair_something";
  EXPECT_EQ(predict_directional_pair_artifact(odd, {pair_row("a", "b", {3.0}, {})}),
            predict_directional_pair_artifact(minimal, {pair_row("a", "b", {3.0}, {})}));
  EXPECT_EQ(error_of([&] { predict_directional_pair_artifact(minimal, {}); }),
            "invalid argument: directional pair rows cannot be empty");
  EXPECT_EQ(error_of([&] { predict_directional_pair_artifact(minimal, {pair_row("a", "b", {3.0, 1.0}, {})}); }),
            "invalid argument: affine score feature rows must be finite and match parameter width");

  const auto rows = read_deep_directional_pair_rows_json(
      R"([{"source_id":"a","target_id":"b","features":[1],"timestamp":null,"x":1},["c","d",-5,[],2.5]])");
  EXPECT_EQ(rows[0].timestamp, std::nullopt);
  EXPECT_EQ(rows[1].timestamp, -5);
  EXPECT_EQ(rows[1].target, 2.5);
  EXPECT_EQ(json_message_of([] { read_deep_directional_pair_rows_json(R"([{"source_id":"a","target_id":"b","features":[],"timestamp":1.5}])"); }),
            "invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(json_message_of([] { read_deep_directional_pair_rows_json(R"([["a","b",1,[]]])"); }),
            "invalid length 4, expected struct DeepDirectionalPairRow with 5 elements");
}

TEST(DirectionalPairTest, FitOptionsDocument) {
  EXPECT_EQ(read_directional_pair_fit_options_json("{}"), default_directional_pair_fit_options());
  EXPECT_EQ(read_directional_pair_fit_options_json("[]"), default_directional_pair_fit_options());
  EXPECT_EQ(default_directional_pair_architecture(), "shrinkage_effects");
  EXPECT_EQ(default_directional_pair_loss(), "squared_error");
  const auto o = read_directional_pair_fit_options_json(R"({"architecture":"pair_embedding_mlp","seed":7,"hidden":8,"learning_rate":1})");
  EXPECT_EQ(o.architecture, "pair_embedding_mlp");
  EXPECT_EQ(o.seed, 7u);
  EXPECT_EQ(o.hidden_dim, 12u);
  EXPECT_EQ(o.learning_rate, 1.0);
  EXPECT_EQ(o.epochs, 700u);
  EXPECT_EQ(o.gradient_clip, 1.0);
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"epochs":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"embedding_dim":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"gradient_clip":null})", "invalid type: null, expected f64"},
      {R"("x")", "invalid type: string \"x\", expected struct DirectionalPairFitOptions"},
      {R"(["a",1,2,3,4,5.0,6.0,7.0,8,9,"l",0])", "trailing characters"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(json_message_of([&] { read_directional_pair_fit_options_json(text); }), message) << text;
  }
}

TEST(DirectionalPairTest, CorruptedNetworkArtifactsAreRefused) {
  PairRows rows;
  for (int i = 0; i < 14; ++i) rows.push_back(pair_row("s" + std::to_string(i % 3), "t" + std::to_string(i % 4), {0.1 * i}, 0.5 * i));
  DirectionalPairFitOptions o = network_options();
  o.epochs = 2;
  const auto good = fit_directional_pair(rows, o, "cpu");
  using Edit = std::function<void(DeepDirectionalPairArtifact&)>;
  const std::string prefix = "invalid argument: directional pair artifact ";
  const std::vector<std::pair<Edit, std::string>> cases{
      {[](auto& a) { a.source_embeddings.clear(); }, "source_embeddings is empty"},
      {[](auto& a) { a.target_embeddings.clear(); }, "target_embeddings is empty"},
      {[](auto& a) { a.pair_bucket_embeddings.clear(); }, "pair_bucket_embeddings is empty"},
      {[](auto& a) { a.hidden_weights.clear(); }, "hidden_weights is empty"},
      {[](auto& a) { a.target_embeddings[2].pop_back(); }, "target_embeddings rows are shorter than source_embeddings rows"},
      {[](auto& a) { a.hidden_biases.pop_back(); }, "hidden_biases is shorter than hidden_weights"},
      {[](auto& a) { a.output_weights.pop_back(); }, "output_weights is shorter than hidden_weights"},
      {[](auto& a) { a.dense_projection.push_back({1.0}); }, "dense_projection rows are shorter than its first row"},
      {[](auto& a) { a.dense_projection.clear(); a.dense_projection.push_back({1.0, 2.0, 3.0, 4.0}); a.feature_means.push_back(0); },
       "<none>"},
  };
  for (const auto& [edit, message] : cases) {
    DeepDirectionalPairArtifact a = good;
    edit(a);
    const std::string got = error_of([&] { predict_directional_pair_artifact(a, rows); });
    if (message == "<none>") {
      EXPECT_EQ(got, "<no error>");
    } else {
      EXPECT_EQ(got, prefix + message);
    }
  }
  EXPECT_EQ(error_of([&] { predict_directional_pair_artifact(good, {pair_row("s1", "t1", {1.0, 2.0}, {})}); }),
            prefix + "dense_projection has no row for a feature of a scored row");
  // A bucket or an index beyond its table reads row 0.
  DeepDirectionalPairArtifact wide = good;
  wide.pair_global_bucket = 1000;
  EXPECT_EQ(error_of([&] { predict_directional_pair_artifact(wide, {pair_row("new", "t1", {1.0}, {})}); }), "<no error>");
}

TEST(DirectionalPairTest, OptionSizesAreCheckedBeforeAllocating) {
  DirectionalPairFitOptions o = network_options();
  o.embedding_dim = std::numeric_limits<std::uint64_t>::max() / 4;
  EXPECT_THROW(fit_directional_pair({pair_row("a", "b", {}, 1.0)}, o, "cpu"), std::bad_alloc);
  o.embedding_dim = 4;
  o.pair_bucket_count = std::uint64_t{1} << 60;
  EXPECT_THROW(fit_directional_pair({pair_row("a", "b", {}, 1.0)}, o, "cpu"), std::bad_alloc);
}

TEST(DirectionalPairTest, OverflowingFitIsRefused) {
  DirectionalPairFitOptions o = network_options();
  o.learning_rate = 1e300;
  o.epochs = 3;
  const std::string got = error_of([&] {
    fit_directional_pair({pair_row("a", "b", {}, 1.0), pair_row("c", "d", {}, -1.0)}, o, "cpu");
  });
  EXPECT_EQ(got.rfind("invalid argument: fit produced non-finite values in ", 0), 0u) << got;
  EXPECT_EQ(error_of([&] { fit_directional_pair({pair_row("a", "b", {}, 1e308), pair_row("a", "b", {}, 1e308)}, {}, "cpu"); }),
            "invalid argument: fit produced non-finite values in pair_weights");
}

TEST(DirectionalPairTest, AStopRequestEndsTheEffectsFitPartWay) {
  // The closed-form fit is linear work, but millions of rows take seconds: its row loops answer a
  // stop, here asked at the third poll.
  PairRows rows;
  for (std::size_t i = 0; i < 100000; ++i) {
    rows.push_back(pair_row("s" + std::to_string(i % 300), "t" + std::to_string(i % 7), {0.5}, double(i % 5)));
  }
  const testing::InterruptFromPoll interrupt(3);
  EXPECT_THROW(fit_directional_pair(rows, {}, "cpu"), accel::Interrupted);
}

TEST(DirectionalPairTest, DevicePredictionsMatchTheCpuRoute) {
  if (!testing::webgpu_available()) GTEST_SKIP() << "no WebGPU adapter on this machine";
  PlantedPairs p = planted(8, 8, 2, 1.0, 5);
  DirectionalPairFitOptions o = network_options();
  o.epochs = 20;
  auto a = fit_directional_pair(p.rows, o, "webgpu");
  EXPECT_EQ(a.backend.selected, "webgpu");
  // 128 rows x 20 inputs x 12 units reaches the device threshold.
  const auto device = predict_directional_pair_artifact(a, p.rows);
  a.backend = testing::cpu();
  const auto cpu = predict_directional_pair_artifact(a, p.rows);
  for (std::size_t i = 0; i < cpu.size(); ++i) EXPECT_NEAR(device[i], cpu[i], 1e-5 * (1 + std::abs(cpu[i])));
}

}  // namespace
}  // namespace vantrel::neural

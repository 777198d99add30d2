#include <string>

#include <gtest/gtest.h>

#include "graph_transformer/gt_fixtures.hpp"
#include "vantrel/geo_st/graph_transformer/training/fingerprints.hpp"

namespace vantrel::geo_st {
namespace {

using testing::Rows;

TEST(ContentHash, LengthPrefixedSipHashAndCanonicalTexts) {
  EXPECT_EQ(content_hash("abc"), 5378393838603134665ULL);
  json::Object object;
  object.emplace("b", 1);
  object.emplace("a", "x");
  const std::string text = canonical_json_text(object);
  EXPECT_EQ(text, R"({"a":"x","b":1})");
  EXPECT_EQ(text.size(), 15u);
  EXPECT_EQ(fingerprint_json_value(object), content_hash(text));
  const struct {
    double value;
    const char* text;
  } numbers[] = {{0.000001, "1e-6"}, {0.00001, "0.00001"}, {1.0, "1.0"}, {1e16, "1e+16"}};
  for (const auto& number : numbers) EXPECT_EQ(canonical_json_text(json::Value(number.value)), number.text);
  EXPECT_EQ(canonical_json_text(json::Array{json::Object{{"z", 2}, {"y", json::Object{{"d", 1}, {"c", nullptr}}}}}),
            R"([{"y":{"c":null,"d":1},"z":2}])");
}

TEST(ShardPhase, ParsedByteForByte) {
  const struct {
    const char* text;
    LsttnTrainingPhase phase;
  } phases[] = {{"both", LsttnTrainingPhase::Both},
                {"pretrain", LsttnTrainingPhase::Pretrain},
                {"supervised", LsttnTrainingPhase::Supervised},
                {"local_adaptation", LsttnTrainingPhase::LocalAdaptation}};
  for (const auto& c : phases) EXPECT_EQ(parse_lsttn_shard_phase(c.text), c.phase);
  for (const char* bad : {"Supervised", "local-adaptation", ""}) {
    try {
      parse_lsttn_shard_phase(bad);
      ADD_FAILURE() << bad;
    } catch (const GeoStError& error) {
      EXPECT_EQ(error.message(), std::string("unknown LSTTN shard training phase ") + bad);
    }
  }
}

GraphTemporalFrame fingerprint_frame() {
  GraphTemporalFrame frame = testing::frame_of(Rows{{1.0, 2.0, 3.0, 4.0}, {2.0, 3.0, 4.0, 5.0}, {0.5, 0.5, 0.5, 0.5}},
                                               testing::gt_graph(), 1);
  frame.covariates.emplace(3, std::vector<std::vector<double>>(4, std::vector<double>{0.25}));
  frame.covariate_roles = std::vector<std::string>{"time_of_day"};
  return frame;
}

LsttnShardIdentity identity() {
  return {"backbone", "pumps", "kW", "registry-1", "2024-01-01", "policy-1", 3};
}

// Which fingerprints a one-input change moves.
TEST(RunIdentity, EachInputMovesOnlyItsFingerprints) {
  const PaperGraphTransformerConfig config = testing::small_gt_config();
  const GraphTemporalFrame frame = fingerprint_frame();
  const LsttnRunIdentity plain =
      compute_lsttn_run_identity(config, frame, LsttnTrainingPhase::Both, std::nullopt, nullptr, 0.5, 2.0);
  EXPECT_EQ(plain.backbone, 0u);
  EXPECT_EQ(plain.shard_data, plain.frame_hash);
  EXPECT_EQ(plain.frame_hash, frame_content_hash(frame));
  EXPECT_EQ(plain.config_json.rfind(R"({"architecture_fingerprint":)", 0), 0u) << plain.config_json;
  EXPECT_NE(plain.config_json.find(R"("identity":null)"), std::string::npos);
  EXPECT_NE(plain.config_json.find(R"("normalization":[0.5,2.0])"), std::string::npos);
  // The epoch object of a fit without identity, written out.
  json::Object epoch{{"phase", "Both"},        {"epoch", nullptr},          {"epochs_per_pass", config.epochs},
                     {"learning_rate", 0.01},  {"weight_decay", 0.00001},   {"batch_size", config.batch_size},
                     {"normalization", json::Array{0.5, 2.0}}, {"shared_fingerprint", nullptr}};
  EXPECT_EQ(plain.epoch, fingerprint_json_value(epoch));

  PaperGraphTransformerConfig faster = config;
  faster.learning_rate = 0.02;
  const LsttnRunIdentity lr =
      compute_lsttn_run_identity(faster, frame, LsttnTrainingPhase::Both, std::nullopt, nullptr, 0.5, 2.0);
  EXPECT_NE(lr.epoch, plain.epoch);
  EXPECT_NE(lr.config_json, plain.config_json);
  EXPECT_EQ(lr.architecture, plain.architecture);
  EXPECT_EQ(lr.shard_data, plain.shard_data);

  GraphTemporalFrame covariate = frame;
  (*covariate.covariates)[2][1][0] = 0.5;
  const LsttnRunIdentity moved =
      compute_lsttn_run_identity(config, covariate, LsttnTrainingPhase::Both, std::nullopt, nullptr, 0.5, 2.0);
  EXPECT_NE(moved.frame_hash, plain.frame_hash);
  EXPECT_NE(moved.shard_data, plain.shard_data);
  EXPECT_EQ(moved.architecture, plain.architecture);
  EXPECT_EQ(moved.epoch, plain.epoch);
  // Masks and roles are not hashed.
  GraphTemporalFrame masked = frame;
  masked.owner_mask = std::vector<bool>{true, false, true, true};
  masked.covariate_roles = std::vector<std::string>{"hour"};
  EXPECT_EQ(frame_content_hash(masked), plain.frame_hash);

  // Identity members: each moves only its own fingerprints.
  const LsttnShardIdentity base = identity();
  const auto run_of = [&](const LsttnShardIdentity& id) {
    return compute_lsttn_run_identity(config, frame, LsttnTrainingPhase::Supervised, id, nullptr, 0.5, 2.0);
  };
  const LsttnRunIdentity with = run_of(base);
  EXPECT_EQ(with.backbone, compute_backbone_fingerprint(base));
  EXPECT_EQ(with.shard_data, compute_shard_data_fingerprint(with.frame_hash, base));
  struct Change {
    const char* what;
    std::function<void(LsttnShardIdentity&)> change;
    bool backbone, shard_data, epoch, warm;
  };
  const Change changes[] = {
      {"backbone_id", [](LsttnShardIdentity& i) { i.backbone_id = "other"; }, true, false, false, false},
      {"graph_cutoff", [](LsttnShardIdentity& i) { i.graph_cutoff = "2025"; }, false, true, false, false},
      {"epoch", [](LsttnShardIdentity& i) { i.epoch = 4; }, false, false, true, false},
      {"target_unit", [](LsttnShardIdentity& i) { i.target_unit = "MW"; }, true, false, false, true},
      {"shard_policy", [](LsttnShardIdentity& i) { i.shard_policy_fingerprint = "p2"; }, false, true, false, true},
  };
  for (const Change& c : changes) {
    LsttnShardIdentity changed = base;
    c.change(changed);
    const LsttnRunIdentity other = run_of(changed);
    EXPECT_EQ(other.backbone != with.backbone, c.backbone) << c.what;
    EXPECT_EQ(other.shard_data != with.shard_data, c.shard_data) << c.what;
    EXPECT_EQ(other.epoch != with.epoch, c.epoch) << c.what;
    EXPECT_EQ(compute_warm_start_policy_fingerprint(changed) != compute_warm_start_policy_fingerprint(base), c.warm)
        << c.what;
    EXPECT_EQ(other.architecture, with.architecture) << c.what;
  }
  // A shared state enters the epoch fingerprint and the config text.
  LsttnSharedState shared;
  const LsttnRunIdentity sharing =
      compute_lsttn_run_identity(config, frame, LsttnTrainingPhase::Supervised, base, &shared, 0.5, 2.0);
  ASSERT_TRUE(sharing.shared.has_value());
  EXPECT_EQ(*sharing.shared, content_hash(write_lsttn_shared_state_json(shared)));
  EXPECT_NE(sharing.epoch, with.epoch);
  EXPECT_NE(sharing.config_json.find("\"shared_fingerprint\":" + std::to_string(*sharing.shared)), std::string::npos);
}

}  // namespace
}  // namespace vantrel::geo_st

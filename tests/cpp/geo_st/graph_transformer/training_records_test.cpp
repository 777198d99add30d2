#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graph_transformer/gt_fixtures.hpp"
#include "vantrel/geo_st/graph_transformer/artifacts.hpp"
#include "vantrel/geo_st/graph_transformer/training_records.hpp"
#include "vantrel/json/codec.hpp"

namespace vantrel::geo_st {
namespace {

using testing::without_position;
using testing::replaced;

const std::string ser = "serialization error: ";

TrainableGraphTransformerState small_state() {
  TrainableGraphTransformerState s;
  s.parameters = {0.5, -1.25};
  s.first_moment = {0.0, 1e-7};
  s.second_moment = {2.0, 3.0};
  s.steps = 4;
  s.shared_steps = 3;
  s.local_steps = 2;
  s.architecture_fingerprint = 18446744073709551615ULL;
  s.backbone_fingerprint = 9223372036854775809ULL;
  s.nodes = 3;
  s.hidden = 4;
  s.attention_heads = 2;
  s.periodicity = 24;
  s.recent_window = 3;
  s.context_window = 12;
  s.horizons = 2;
  s.experts = 4;
  s.graph_order = 2;
  return s;
}

const std::string state_text =
    R"({"parameters":[0.5,-1.25],"first_moment":[0.0,1e-7],"second_moment":[2.0,3.0],"steps":4,"shared_steps":3,)"
    R"("local_steps":2,"architecture_fingerprint":18446744073709551615,"backbone_fingerprint":9223372036854775809,)"
    R"("shard_data_fingerprint":0,"warm_start_policy_fingerprint":0,"nodes":3,"hidden":4,"attention_heads":2,)"
    R"("periodicity":24,"recent_window":3,"context_window":12,"horizons":2,"experts":4,"graph_order":2,)"
    R"("periodic_short_lag":0,"target_scale":1.0,"normalized_zero":0.0})";

TEST(TrainableStateFormat, WritingAndReadingRules) {
  EXPECT_EQ(write_trainable_graph_transformer_state_json(small_state()), state_text);
  TrainableGraphTransformerState ranged = small_state();
  ranged.local_parameter_ranges = std::vector<ParameterRange>{{0, 1}, {5, 6}};
  const std::string ranged_text = write_trainable_graph_transformer_state_json(ranged);
  EXPECT_NE(ranged_text.find(R"("normalized_zero":0.0,"local_parameter_ranges":[[0,1],[5,6]]})"), std::string::npos);
  EXPECT_EQ(read_trainable_graph_transformer_state_json(ranged_text), ranged);

  std::string minimal = state_text;
  for (const char* key : {R"("shared_steps":3,)", R"("local_steps":2,)", R"("architecture_fingerprint":18446744073709551615,)",
                          R"("backbone_fingerprint":9223372036854775809,)", R"("shard_data_fingerprint":0,)",
                          R"("warm_start_policy_fingerprint":0,)", R"(,"periodic_short_lag":0,"target_scale":1.0,"normalized_zero":0.0)"}) {
    minimal = replaced(minimal, key, "");
  }
  TrainableGraphTransformerState defaults = small_state();
  defaults.shared_steps = defaults.local_steps = defaults.architecture_fingerprint = defaults.backbone_fingerprint = 0;
  EXPECT_EQ(read_trainable_graph_transformer_state_json(minimal), defaults);

  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {replaced(state_text, R"("context_window":12,)", ""), "missing field `context_window`"},
      {replaced(replaced(state_text, R"("nodes":3,)", ""), R"("parameters":[0.5,-1.25],)", ""), "missing field `parameters`"},
      {replaced(state_text, "}", R"(,"local_parameter_ranges":null})"), ""},
      {replaced(state_text, "}", R"(,"local_parameter_ranges":[[0,1,2]]})"), "trailing characters"},
      {replaced(state_text, "}", R"(,"local_parameter_ranges":[[0,-1]]})"), "invalid value: integer `-1`, expected usize"},
      {replaced(state_text, R"("backbone_fingerprint":9223372036854775809)", R"("backbone_fingerprint":"9")"),
       R"(invalid type: string "9", expected u64)"},
      {"[[],[],[],0,0]", "invalid length 10, expected struct TrainableGraphTransformerState with 23 elements"},
      {"[[],[],[],0,0,0,0,0,0,0,3,4,2,24,3,12,2,4,2]", ""},
      {replaced(state_text, R"("steps":4,)", R"("steps":4,"steps":4,)"), "duplicate field `steps`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(without_position(testing::refusal([&] { read_trainable_graph_transformer_state_json(c.text); })),
              c.message.empty() ? "" : ser + c.message);
  }
}

LsttnTrainingCheckpoint checkpoint() {
  LsttnTrainingCheckpoint c;
  c.architecture_fingerprint = 11;
  c.backbone_fingerprint = 0;
  c.shard_data_fingerprint = 13;
  c.epoch_fingerprint = 18446744073709551615ULL;
  c.config_json = R"({"a":1,"b":[null,"x\n"]})";
  c.state = small_state();
  c.pretraining_completed = 0;
  c.supervised_batches_completed = 7;
  c.complete = true;
  return c;
}

TEST(TrainingCheckpointFormat, RoundTripAndReadingRules) {
  const std::string text = write_lsttn_training_checkpoint_json(checkpoint());
  EXPECT_TRUE(text.starts_with(R"({"version":3,"architecture_fingerprint":11,"backbone_fingerprint":0,)"
                               R"("shard_data_fingerprint":13,"epoch_fingerprint":18446744073709551615,"config_json":)"));
  const LsttnTrainingCheckpoint back = read_lsttn_training_checkpoint_json(text);
  EXPECT_EQ(back, checkpoint());
  EXPECT_EQ(back.config_json, checkpoint().config_json);
  const std::string array = "[3,11,0,13,18446744073709551615," + json::to_string(checkpoint().config_json) + "," +
                            state_text + ",0,7,true]";
  EXPECT_EQ(read_lsttn_training_checkpoint_json(array), checkpoint());
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {replaced(text, R"(,"complete":true)", ""), "missing field `complete`"},
      {replaced(replaced(text, R"("version":3,)", ""), R"(,"state":)" + state_text, ""), "missing field `version`"},
      {replaced(text, R"("version":3)", R"("version":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {replaced(text, R"("supervised_batches_completed":7)", R"("supervised_batches_completed":-7)"),
       "invalid value: integer `-7`, expected usize"},
      {replaced(text, R"("architecture_fingerprint":11)", R"("architecture_fingerprint":"11")"),
       R"(invalid type: string "11", expected u64)"},
      {replaced(text, R"("complete":true)", R"("complete":1)"), "invalid type: integer `1`, expected a boolean"},
      {replaced(text, R"("version":3)", R"("version":2)"), ""},
      {replaced(text, R"({"version":3,)", R"({"extra":{},"version":3,)"), ""},
      {array.substr(0, array.rfind(",true")) + "]", "invalid length 9, expected struct LsttnTrainingCheckpoint with 10 elements"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(without_position(testing::refusal([&] { read_lsttn_training_checkpoint_json(c.text); })),
              c.message.empty() ? "" : ser + c.message);
  }
  LsttnTrainingCheckpoint diverged = checkpoint();
  diverged.state.parameters[1] = std::nan("");
  EXPECT_EQ(testing::refusal([&] { write_lsttn_training_checkpoint_json(diverged); }),
            "serialization error: cannot write state.parameters: it holds a non-finite number");
}

LsttnSharedState shared() {
  LsttnSharedState s;
  s.architecture_fingerprint = 5;
  s.backbone_fingerprint = 6;
  s.hidden = 4;
  s.attention_heads = 2;
  s.periodicity = 24;
  s.recent_window = 3;
  s.context_window = 12;
  s.horizons = 2;
  s.experts = 4;
  s.graph_order = 2;
  s.steps = 9;
  s.target_mean = 1.5;
  s.target_scale = 0.25;
  s.segments = {{"input_time", {1.0, 2.0}, {0.0, 0.0}, {0.5, 0.5}}, {"attention", {3.0}, {0.1}, {0.2}}};
  return s;
}

TEST(SharedStateAndShardRecords, FormatsAndReadingRules) {
  const std::string text = write_lsttn_shared_state_json(shared());
  EXPECT_EQ(text,
            R"({"version":2,"architecture_fingerprint":5,"backbone_fingerprint":6,"hidden":4,"attention_heads":2,)"
            R"("periodicity":24,"recent_window":3,"context_window":12,"horizons":2,"experts":4,"graph_order":2,)"
            R"("steps":9,"target_mean":1.5,"target_scale":0.25,"segments":[{"name":"input_time","parameters":[1.0,2.0],)"
            R"("first_moment":[0.0,0.0],"second_moment":[0.5,0.5]},{"name":"attention","parameters":[3.0],)"
            R"("first_moment":[0.1],"second_moment":[0.2]}]})");
  EXPECT_EQ(read_lsttn_shared_state_json(text), shared());
  EXPECT_EQ(read_lsttn_shared_segment_json(R"(["decoder",[1],[2],[3]])"),
            (LsttnSharedSegment{"decoder", {1.0}, {2.0}, {3.0}}));
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {replaced(text, R"("version":2)", R"("version":1)"), ""},
      {replaced(text, R"("target_mean":1.5)", R"("target_mean":0)"), ""},
      {replaced(text, R"("hidden":4)", R"("hidden":64.0)"), "invalid type: floating point `64.0`, expected usize"},
      {text.substr(0, text.find(R"(,"segments")")) + "}", "missing field `segments`"},
      {text.substr(0, text.find(R"("segments")")) + R"("segments":[]})", ""},
      {replaced(text, R"("first_moment":[0.1])", R"("first_moment":[])"), ""},
      {replaced(text, R"({"name":"attention")", R"({"zz":1,"name":"attention")"), ""},
      {replaced(text, R"("parameters":[3.0])", R"("parameters":[null])"), "invalid type: null, expected f64"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(without_position(testing::refusal([&] { read_lsttn_shared_state_json(c.text); })),
              c.message.empty() ? "" : ser + c.message);
  }
  LsttnSharedState diverged = shared();
  diverged.segments[1].second_moment[0] = INFINITY;
  EXPECT_EQ(testing::refusal([&] { write_lsttn_shared_state_json(diverged); }),
            "serialization error: cannot write segments.attention.second_moment: it holds a non-finite number");

  const LsttnSharedRound round{1, "registry-7", 0.75, 18446744073709551615ULL, shared()};
  const std::string round_text = write_lsttn_shared_round_json(round);
  EXPECT_TRUE(round_text.starts_with(
      R"({"version":1,"shard_id":"registry-7","objective_weight":0.75,"base_shared_hash":18446744073709551615,"shared":{)"));
  EXPECT_EQ(read_lsttn_shared_round_json(round_text), round);
  EXPECT_EQ(read_lsttn_shared_round_json(replaced(round_text, R"("version":1)", R"("version":2)")).version, 2u);
  EXPECT_EQ(read_lsttn_shared_round_json(replaced(round_text, "0.75", "-3")).objective_weight, -3.0);
  LsttnSharedRound heavy = round;
  heavy.objective_weight = std::nan("");
  EXPECT_EQ(testing::refusal([&] { write_lsttn_shared_round_json(heavy); }),
            "serialization error: cannot write objective_weight: it holds a non-finite number");

  const LsttnShardPairManifest manifest{1, 2, 3, 4, 5, 6, 7};
  const std::string manifest_text = write_lsttn_shard_pair_manifest_json(manifest);
  EXPECT_EQ(manifest_text,
            R"({"version":1,"local_hash":2,"shared_hash":3,"architecture_fingerprint":4,"backbone_fingerprint":5,)"
            R"("shared_steps":6,"local_steps":7})");
  EXPECT_EQ(read_lsttn_shard_pair_manifest_json("[1,2,3,4,5,6,7]"), manifest);
  EXPECT_EQ(without_position(testing::refusal([&] { read_lsttn_shard_pair_manifest_json("[1,2,3]"); })),
            ser + "invalid length 3, expected struct LsttnShardPairManifest with 7 elements");
}

TEST(SharedStateAndShardRecords, IdentitiesAndFingerprintValues) {
  const LsttnShardIdentity identity{"bb", "pump", "kW", "reg", "2024", "policy", 3};
  const std::string text = R"({"epoch":3,"target_unit":"kW","backbone_id":"bb","equipment_category":"pump",)"
                           R"("node_registry_fingerprint":"reg","graph_cutoff":"2024","shard_policy_fingerprint":"policy","x":0})";
  EXPECT_EQ(read_lsttn_shard_identity_json(text), identity);
  EXPECT_EQ(json::to_string(lsttn_shard_identity_to_value(read_lsttn_shard_identity_json(text))),
            R"({"backbone_id":"bb","epoch":3,"equipment_category":"pump","graph_cutoff":"2024",)"
            R"("node_registry_fingerprint":"reg","shard_policy_fingerprint":"policy","target_unit":"kW"})");
  EXPECT_EQ(without_position(testing::refusal([&] { read_lsttn_shard_identity_json(replaced(text, R"("epoch":3,)", "")); })),
            "invalid graph temporal frame: invalid LSTTN shard identity: missing field `epoch`");
  EXPECT_EQ(read_lsttn_shard_identity_json(write_lsttn_shard_identity_json(identity)), identity);

  EXPECT_EQ(json::to_string(lsttn_training_phase_to_value(LsttnTrainingPhase::LocalAdaptation)), R"("LocalAdaptation")");
  EXPECT_EQ(json::to_string(lsttn_training_phase_to_value(LsttnTrainingPhase::Both)), R"("Both")");
  EXPECT_EQ(json::to_string(graph_transformer_profile_to_value(GraphTransformerProfile::SpatialShiftGraphonMoe)),
            R"("spatial_shift_graphon_mo_e")");
  PaperGraphTransformerConfig config = testing::small_gt_config();
  config.backend = {"auto", "cpu", {"cpu", "webgpu"}};
  config.weight_decay = std::nan("");
  EXPECT_EQ(json::to_string(paper_graph_transformer_config_to_value(config)),
            R"({"attention_heads":2,"backend":{"available":["cpu","webgpu"],"requested":"auto","selected":"cpu"},)"
            R"("batch_size":32,"epochs":2,"experts":2,"graph_order":2,"hidden_size":4,"learning_rate":0.01,)"
            R"("lookback":4,"periodicity":24,"profile":"gated_graph_temporal","recent_window":3,"weight_decay":null})");
}

}  // namespace
}  // namespace vantrel::geo_st

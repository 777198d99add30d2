#include <algorithm>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "graph_transformer/gt_fixtures.hpp"
#include "vantrel/geo_st/graph_transformer/artifacts.hpp"
#include "vantrel/geo_st/graph_transformer/training/fingerprints.hpp"
#include "vantrel/geo_st/graph_transformer/training/shard_pairs.hpp"
#include "vantrel/geo_st/graph_transformer/training/shard_rounds.hpp"
#include "vantrel/geo_st/graph_transformer/training/shared_state.hpp"
#include "vantrel/json/file.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::geo_st {
namespace {

namespace fs = std::filesystem;

LsttnSharedState shared_of(std::uint64_t seed, std::uint64_t steps = 4, double mean = 0.5) {
  TrainableGraphTransformerState state = testing::gt_state(4, testing::small_gt_config(), 3, seed);
  state.architecture_fingerprint = 31;
  state.backbone_fingerprint = 32;
  state.shared_steps = steps;
  return extract_lsttn_shared_state(state, mean, 2.0);
}

std::string round_text(const std::string& id, double weight, const LsttnSharedState& shared, std::uint64_t base = 77,
                       std::uint32_t version = 1) {
  LsttnSharedRound round;
  round.version = version;
  round.shard_id = id;
  round.objective_weight = weight;
  round.base_shared_hash = base;
  round.shared = shared;
  std::string text = write_lsttn_shared_round_json(round);
  return text;
}

std::string message_of(const std::function<void()>& run) {
  try {
    run();
  } catch (const GeoStError& error) {
    return error.message();
  }
  return "";
}

TEST(SharedRoundReduction, WeightedMeansInShardOrder) {
  const LsttnSharedState a = shared_of(1, 4, 0.5), b = shared_of(2, 9, 1.5);
  // One round: (v w) / w, the rest as it was.
  const LsttnSharedState one = read_lsttn_shared_state_json(reduce_lsttn_shared_rounds(std::vector{round_text("s1", 0.3, a)}, 77));
  for (std::size_t s = 0; s < 5; ++s) {
    for (std::size_t t = 0; t < a.segments[s].parameters.size(); ++t) {
      EXPECT_EQ(one.segments[s].parameters[t], (a.segments[s].parameters[t] * 0.3) / 0.3);
    }
  }
  EXPECT_EQ(one.steps, a.steps);
  // Weights 1 and 3: (a 1) / 4 + (b 3) / 4, a the smaller shard id, in any list order.
  const std::vector<std::string> forward{round_text("alpha", 1.0, a), round_text("beta", 3.0, b)};
  const std::vector<std::string> backward{forward[1], forward[0]};
  const std::string reduced = reduce_lsttn_shared_rounds(forward, 77);
  EXPECT_EQ(reduce_lsttn_shared_rounds(backward, 77), reduced);
  const LsttnSharedState two = read_lsttn_shared_state_json(reduced);
  for (std::size_t s = 0; s < 5; ++s) {
    for (std::size_t t = 0; t < a.segments[s].parameters.size(); ++t) {
      EXPECT_EQ(two.segments[s].parameters[t], (a.segments[s].parameters[t] * 1.0) / 4.0 + (b.segments[s].parameters[t] * 3.0) / 4.0);
      EXPECT_EQ(two.segments[s].second_moment[t],
                (a.segments[s].second_moment[t] * 1.0) / 4.0 + (b.segments[s].second_moment[t] * 3.0) / 4.0);
    }
  }
  EXPECT_EQ(two.steps, 4u);
  EXPECT_EQ(two.target_mean, 0.5);
  // Three rounds in all six orders: the same bits.
  std::vector<std::string> three{round_text("c", 0.7, shared_of(3)), forward[0], forward[1]};
  std::sort(three.begin(), three.end());
  const std::string expected = reduce_lsttn_shared_rounds(three, 77);
  while (std::next_permutation(three.begin(), three.end())) EXPECT_EQ(reduce_lsttn_shared_rounds(three, 77), expected);
  // A first pass: base hash 0.
  EXPECT_NO_THROW(reduce_lsttn_shared_rounds(std::vector{round_text("s", 1.0, a, 0)}, 0));
}

TEST(SharedRoundReduction, Refusals) {
  const LsttnSharedState a = shared_of(1);
  const std::string good = round_text("a", 1.0, a);
  const std::string base = "LSTTN shared rounds do not share a valid frozen base";
  const std::string incompatible = "LSTTN shared rounds are architecturally incompatible";
  LsttnSharedState other_architecture = shared_of(2);
  other_architecture.architecture_fingerprint = 1;
  LsttnSharedState four = shared_of(2);
  four.segments.pop_back();
  LsttnSharedState shorter = shared_of(2);
  shorter.segments[2].first_moment.pop_back();
  LsttnSharedState longer = shared_of(2);
  longer.segments[1].parameters.push_back(5.0);
  LsttnSharedState huge = shared_of(2);
  huge.segments[1].parameters[0] = 1.7e308;
  const struct {
    const char* what;
    std::vector<std::string> rounds;
    std::string message;
  } cases[] = {
      {"empty", {}, "LSTTN shared round reduction requires at least one round"},
      {"zero weight", {good, round_text("b", 0.0, a)}, base},
      {"negative weight", {good, round_text("b", -1.0, a)}, base},
      {"version 2", {good, round_text("b", 1.0, a, 77, 2)}, base},
      {"other base", {round_text("b", 1.0, a, 78), good}, base},
      {"same shard twice", {good, round_text("a", 2.0, shared_of(2))}, "LSTTN shared round contains duplicate shard identities"},
      {"other architecture", {good, round_text("b", 1.0, other_architecture)}, incompatible},
      {"four segments", {good, round_text("b", 1.0, four)}, incompatible},
      {"a shorter array", {good, round_text("b", 1.0, shorter)}, incompatible},
      {"a longer array is read to the template's length", {good, round_text("b", 1.0, longer)}, ""},
      {"a mean past the largest double", {good, round_text("b", 3.0, huge)},
       "cannot write segments.attention.parameters: it holds a non-finite number"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of([&] { reduce_lsttn_shared_rounds(c.rounds, 77); }), c.message) << c.what;
  }
  EXPECT_NE(message_of([&] { reduce_lsttn_shared_rounds(std::vector<std::string>{good, "{"}, 77); }), "");
  // A positive subnormal weight passes.
  EXPECT_EQ(message_of([&] { reduce_lsttn_shared_rounds(std::vector{round_text("a", 5e-324, a)}, 77); }), "");
}

// The round's text with its keys sorted and a line per value, its first segment in the array form.
std::string relaid_round_text(const std::string& compact) {
  json::Value round = json::parse(compact);
  json::Value& segment = round.as_object().at("shared").as_object().at("segments").as_array().at(0);
  const json::Object fields = segment.as_object();
  segment = json::Value(json::Array{fields.at("name"), fields.at("parameters"), fields.at("first_moment"),
                                    fields.at("second_moment")});
  return json::to_string_pretty(round);
}

TEST(SharedRoundReduction, RoundTextsInAnyLayoutReduceAlike) {
  // The rounds' arrays are read again from where they stand in each text, whatever the layout.
  const std::vector<std::string> compact{round_text("alpha", 1.0, shared_of(1)), round_text("beta", 3.0, shared_of(2))};
  const std::vector<std::string> relaid{relaid_round_text(compact[0]), " \n" + relaid_round_text(compact[1])};
  ASSERT_NE(relaid[0], compact[0]);
  EXPECT_EQ(reduce_lsttn_shared_rounds(relaid, 77), reduce_lsttn_shared_rounds(compact, 77));
}

PaperGraphTransformerForecaster warm_model(std::uint64_t policy) {
  PaperGraphTransformerForecaster model = testing::gt_model();
  model.trainable_state->warm_start_policy_fingerprint = policy;
  model.trainable_state->shard_data_fingerprint = 9;
  model.trainable_state->shared_steps = 3;
  return model;
}

TEST(ShardWarmStart, KeepsParametersAndRestartsTheOptimizer) {
  LsttnShardIdentity identity{"backbone", "pumps", "kW", "registry", "2024", "policy", 2};
  const std::uint64_t policy = compute_warm_start_policy_fingerprint(identity);
  PaperGraphTransformerForecaster model = warm_model(policy);
  const TrainableGraphTransformerState before = *model.trainable_state;
  // backbone_id, graph_cutoff and epoch are not part of the policy.
  identity.backbone_id = "other", identity.graph_cutoff = "2025", identity.epoch = 3;
  prepare_lsttn_warm_start(model, write_lsttn_shard_identity_json(identity));
  const TrainableGraphTransformerState& state = *model.trainable_state;
  EXPECT_EQ(state.parameters, before.parameters);
  EXPECT_TRUE(std::all_of(state.first_moment.begin(), state.first_moment.end(), [](double v) { return v == 0.0; }));
  EXPECT_TRUE(std::all_of(state.second_moment.begin(), state.second_moment.end(), [](double v) { return v == 0.0; }));
  EXPECT_EQ(state.steps + state.shared_steps + state.local_steps + state.shard_data_fingerprint, 0u);
  EXPECT_EQ(state.target_scale, 1.0);
  EXPECT_EQ(state.normalized_zero, 0.0);
  EXPECT_EQ(state.warm_start_policy_fingerprint, policy);

  const std::string mismatch = "LSTTN warm start rejects an objective or node-policy mismatch";
  for (const std::uint64_t stored : {std::uint64_t{0}, policy + 1}) {
    PaperGraphTransformerForecaster refused = warm_model(stored);
    const PaperGraphTransformerForecaster unchanged = refused;
    EXPECT_EQ(message_of([&] { prepare_lsttn_warm_start(refused, write_lsttn_shard_identity_json(identity)); }), mismatch);
    EXPECT_EQ(refused, unchanged);
  }
  EXPECT_EQ(message_of([&] { prepare_lsttn_warm_start(model, R"({"backbone_id":"b"})"); }).rfind("invalid LSTTN shard identity: ", 0), 0u);
  PaperGraphTransformerForecaster unfitted = new_paper_graph_transformer_forecaster(testing::small_gt_config());
  try {
    prepare_lsttn_warm_start(unfitted, write_lsttn_shard_identity_json(identity));
    ADD_FAILURE();
  } catch (const GeoStError& error) {
    EXPECT_EQ(error.kind(), GeoStErrorKind::NotFit);
  }
}

PaperGraphTransformerForecaster shard_model(std::uint64_t seed = 7) {
  PaperGraphTransformerForecaster model = testing::gt_model();
  model.trainable_state = testing::gt_state(4, model.config, 3, seed);
  model.trainable_state->architecture_fingerprint = 41;
  model.trainable_state->backbone_fingerprint = 42;
  model.trainable_state->shared_steps = 6;
  model.trainable_state->local_steps = 2;
  return model;
}

TEST(ShardPair, SavedLoadedAndRefusedWhenTampered) {
  testing::TestFolder dir;
  const PaperGraphTransformerForecaster model = shard_model();
  const std::string local = dir.path("a/local.json"), shared = dir.path("b/shared.json"), manifest = dir.path("c/pair.json");
  save_lsttn_shard_pair(model, local, shared, manifest);
  const PaperGraphTransformerForecaster loaded = load_lsttn_shard_pair(local, shared, manifest);
  EXPECT_EQ(loaded.trainable_state->parameters, model.trainable_state->parameters);
  EXPECT_EQ(loaded.trainable_state->normalized_zero, -model.target_mean / model.target_scale);
  EXPECT_FALSE(loaded.shared_segments_missing);
  // Byte for byte again.
  const std::string texts[] = {json::read_file(local), json::read_file(shared), json::read_file(manifest)};
  save_lsttn_shard_pair(model, local, shared, manifest);
  EXPECT_TRUE(json::read_file(local) == texts[0]);
  EXPECT_TRUE(json::read_file(shared) == texts[1]);
  EXPECT_TRUE(json::read_file(manifest) == texts[2]);
  const LsttnShardPairManifest record = read_lsttn_shard_pair_manifest_json(texts[2]);
  EXPECT_EQ(record.shared_hash, content_hash(texts[1]));
  EXPECT_EQ(record.shared_steps, 6u);

  const std::string incomplete = "LSTTN shard pair is incomplete or does not match its commit manifest";
  json::write_file_atomically(shared, texts[1] + " ");
  EXPECT_EQ(message_of([&] { load_lsttn_shard_pair(local, shared, manifest); }), incomplete);
  json::write_file_atomically(shared, texts[1]);
  LsttnShardPairManifest v2 = record;
  v2.version = 2;
  json::write_file_atomically(manifest, write_lsttn_shard_pair_manifest_json(v2));
  EXPECT_EQ(message_of([&] { load_lsttn_shard_pair(local, shared, manifest); }), incomplete);
  // A manifest whose hashes match but whose counters do not.
  LsttnShardPairManifest steps = record;
  steps.local_steps = 3;
  json::write_file_atomically(manifest, write_lsttn_shard_pair_manifest_json(steps));
  EXPECT_EQ(message_of([&] { load_lsttn_shard_pair(local, shared, manifest); }),
            "LSTTN shard pair state does not match its commit manifest");
  json::write_file_atomically(manifest, texts[2]);

  // A save that fails before its first rename (the manifest's target is a directory) keeps the old pair.
  PaperGraphTransformerForecaster trained = shard_model(9);
  fs::create_directories(dir.path("c/dir.json"));
  EXPECT_EQ(message_of([&] { save_lsttn_shard_pair(trained, local, shared, dir.path("c/dir.json")); }).empty(), false);
  EXPECT_TRUE(json::read_file(local) == texts[0]);
  EXPECT_TRUE(json::read_file(shared) == texts[1]);
  EXPECT_NO_THROW(load_lsttn_shard_pair(local, shared, manifest));
  // The local file of a later save alone no longer matches the old manifest.
  save_lsttn_local(trained, dir.path("a/other.json"));
  EXPECT_EQ(message_of([&] { load_lsttn_shard_pair(dir.path("a/other.json"), shared, manifest); }), incomplete);
  EXPECT_EQ(json::read_file(dir.path("a/other.json")).find('\n') != std::string::npos, true);
  // save_local creates no directory.
  EXPECT_EQ(message_of([&] { save_lsttn_local(trained, dir.path("missing/local.json")); }).rfind("", 0), 0u);
  EXPECT_FALSE(fs::exists(dir.path("missing")));
}

TEST(ShardPair, LoadShardTakesTheSharedNormalisation) {
  testing::TestFolder dir;
  const PaperGraphTransformerForecaster model = shard_model();
  save_lsttn_local(model, dir.path("local.json"));
  const LsttnSharedState shared = extract_lsttn_shared_state(*shard_model(11).trainable_state, 3.0, 4.0);
  json::write_file_atomically(dir.path("shared.json"), write_lsttn_shared_state_json(shared));
  const PaperGraphTransformerForecaster loaded = load_lsttn_shard(dir.path("local.json"), dir.path("shared.json"));
  EXPECT_EQ(loaded.target_mean, 3.0);
  EXPECT_EQ(loaded.target_scale, 4.0);
  EXPECT_EQ(loaded.trainable_state->normalized_zero, -0.75);
  EXPECT_EQ(loaded.trainable_state->target_scale, 4.0);
  EXPECT_EQ(extract_lsttn_shared_state(*loaded.trainable_state, 3.0, 4.0).segments, shared.segments);
  LsttnSharedState foreign = shared;
  foreign.architecture_fingerprint = 5;
  json::write_file_atomically(dir.path("foreign.json"), write_lsttn_shared_state_json(foreign));
  EXPECT_EQ(message_of([&] { load_lsttn_shard(dir.path("local.json"), dir.path("foreign.json")); }),
            "shared LSTTN state is incompatible with the shard architecture");
  LsttnSharedState flat = shared;
  flat.target_scale = 0.0;
  json::write_file_atomically(dir.path("flat.json"), write_lsttn_shared_state_json(flat));
  EXPECT_EQ(message_of([&] { load_lsttn_shard(dir.path("local.json"), dir.path("flat.json")); }),
            "global LSTTN normalization must be finite with positive scale");
}

}  // namespace
}  // namespace vantrel::geo_st

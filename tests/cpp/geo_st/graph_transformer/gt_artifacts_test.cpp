#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graph_transformer/gt_fixtures.hpp"
#include "vantrel/geo_st/graph_transformer/artifacts.hpp"
#include "vantrel/geo_st/graph_transformer/compatibility.hpp"
#include "vantrel/geo_st/graph_transformer/conformal.hpp"
#include "vantrel/geo_st/graph_transformer/prediction.hpp"
#include "vantrel/geo_st/graph_transformer/views.hpp"

namespace vantrel::geo_st {
namespace {

using testing::without_position;
using testing::replaced;
using testing::file_text;

using testing::Rows;

const std::string frame_prefix = "invalid graph temporal frame: ";
const std::string text_1 = frame_prefix +
    "artifact contains LSTTN covariates without a declared time_of_day role; refit with this Vantrel version";
const std::string text_2 = frame_prefix +
    "paper graph-transformer artifact is incompatible with the current native architecture; refit and save the "
    "model with this Vantrel version";
const std::string text_3 = frame_prefix + "compact shard-local LSTTN state is incompatible";

PaperGraphTransformerForecaster with_phases() {
  PaperGraphTransformerForecaster model = testing::gt_model();
  model.covariate_roles = std::vector<std::string>{"speed", "time_of_day"};
  model.history_time_features = Rows(model.history.size(), std::vector<double>{0.1, 0.2, 0.3, 0.4});
  return model;
}

TEST(GraphTransformerArtifact, RoundTripsFreshAndFittedModels) {
  const std::vector<PaperGraphTransformerForecaster> models = {
      new_paper_graph_transformer_forecaster(testing::small_gt_config()), testing::gt_model(), with_phases()};
  testing::TempFolder temp("geo_st_gt");
  for (const auto& model : models) {
    const std::string text = write_paper_graph_transformer_forecaster_json(model);
    const PaperGraphTransformerForecaster back = read_paper_graph_transformer_forecaster_json(text);
    EXPECT_EQ(back, model);
    EXPECT_EQ(write_paper_graph_transformer_forecaster_json(back), text);
    save_paper_graph_transformer_forecaster(model, temp.path("m.json"));
    const PaperGraphTransformerForecaster loaded = load_paper_graph_transformer_forecaster(temp.path("m.json"));
    EXPECT_EQ(loaded, model);
    save_paper_graph_transformer_forecaster(loaded, temp.path("n.json"));
    EXPECT_EQ(file_text(temp.path("n.json")), file_text(temp.path("m.json")));
    if (model.trainable_state) {
      EXPECT_EQ(predict_paper_graph_transformer(loaded, 4), predict_paper_graph_transformer(model, 4));
    }
  }
  const std::string available = [] {
    std::string out;
    for (const auto& name : available_graph_backends()) out += (out.empty() ? "\"" : ",\"") + name + "\"";
    return out;
  }();
  EXPECT_EQ(write_paper_graph_transformer_forecaster_json(models[0]),
            R"({"config":{"profile":"gated_graph_temporal","lookback":4,"hidden_size":4,"attention_heads":2,)"
            R"("graph_order":2,"experts":2,"periodicity":24,"recent_window":3,"epochs":2,"learning_rate":0.01,)"
            R"("weight_decay":0.00001,"batch_size":32,"backend":{"requested":"cpu","selected":"cpu","available":[)" +
                available +
                R"(]}},"node_ids":[],"frequency":"","horizon":0,"adjacency":null,"trainable_state":null,"history":[],)"
                R"("history_time_features":null,"covariate_roles":null,"owner_mask":[],"fit_activation_tape_bytes":0,)"
                R"("fit_frozen_patch_cache_bytes":0,"target_mean":0.0,"target_scale":1.0})");
  const std::string state_text = write_trainable_graph_transformer_state_json(*models[1].trainable_state);
  EXPECT_EQ(state_text.find("local_parameter_ranges"), std::string::npos);
  EXPECT_EQ(read_trainable_graph_transformer_state_json(state_text), *models[1].trainable_state);
}

// A fitted model's text whose state keeps only its local ranges, as a shard-local save writes it.
std::string compact_text(const PaperGraphTransformerForecaster& model) {
  TrainableGraphTransformerState compact = *model.trainable_state;
  const auto ranges = compute_local_parameter_ranges(compact);
  for (std::vector<double>* v : {&compact.parameters, &compact.first_moment, &compact.second_moment}) {
    std::vector<double> kept;
    for (const auto& [start, end] : ranges) kept.insert(kept.end(), v->begin() + start, v->begin() + end);
    *v = kept;
  }
  compact.local_parameter_ranges = ranges;
  const std::string full = write_paper_graph_transformer_forecaster_json(model);
  return replaced(full, write_trainable_graph_transformer_state_json(*model.trainable_state),
                  write_trainable_graph_transformer_state_json(compact));
}

TEST(GraphTransformerArtifact, CompactStatesExpandWithoutSharedSegmentsAndAreMarked) {
  const PaperGraphTransformerForecaster model = testing::gt_model();
  const std::string text = compact_text(model);
  ASSERT_NE(text.find("\"local_parameter_ranges\":[["), std::string::npos);
  PaperGraphTransformerForecaster read = read_paper_graph_transformer_forecaster_json(text);
  EXPECT_TRUE(read.shared_segments_missing);
  const TrainableGraphTransformerState& state = *read.trainable_state;
  EXPECT_FALSE(state.local_parameter_ranges.has_value());
  for (const auto& [start, end] : compute_local_parameter_ranges(state)) {
    for (std::uint64_t p = start; p < end; ++p) EXPECT_EQ(state.parameters[p], model.trainable_state->parameters[p]);
  }
  for (const auto& segment : shared_parameter_segments(state)) {
    for (std::uint64_t p = segment.start; p < segment.end; ++p) {
      EXPECT_EQ(state.parameters[p], 0.0);
      EXPECT_EQ(state.second_moment[p], 0.0);
    }
  }
  const std::string missing = frame_prefix + "shard-local LSTTN state has no shared segments; load it with load_shard or load_shard_pair";
  testing::TempFolder temp("geo_st_gt");
  const std::vector<std::pair<const char*, std::function<void()>>> uses = {
      {"forecast", [&] { predict_paper_graph_transformer(read, 2); }},
      {"score", [&] { score_paper_graph_transformer(read, {{1, 2, 3, 4}}); }},
      {"historical fits", [&] { compute_historical_fits(read); }},
      {"intervals", [&] { predict_with_conformal_intervals(read, 1, {{{0, 0, 0, 0}}}, {{{0, 0, 0, 0}}}, 0.5); }},
      {"edge view", [&] { build_edge_diagnostics(read); }},
      {"save", [&] { save_paper_graph_transformer_forecaster(read, temp.path("x.json")); }},
  };
  for (const auto& [name, use] : uses) EXPECT_EQ(testing::refusal(use), missing) << name;
  EXPECT_FALSE(std::filesystem::exists(temp.path("x.json")));
  // Its text is the shard-local one it was read from, which reads back as the same model.
  EXPECT_EQ(write_paper_graph_transformer_forecaster_json(read), text);
  EXPECT_TRUE(read_paper_graph_transformer_forecaster_json(text).shared_segments_missing);
  EXPECT_NO_THROW(build_parameter_inventory(read));
  EXPECT_NO_THROW(build_memory_telemetry(read));
}

TEST(GraphTransformerArtifact, ExpansionOfCompactStates) {
  TrainableGraphTransformerState state = testing::gt_state(5, testing::small_gt_config(), 3);
  const std::uint64_t total = state.parameters.size();
  auto compact = [&](std::vector<ParameterRange> ranges, std::vector<double> values) {
    TrainableGraphTransformerState s = state;
    s.parameters = values;
    s.first_moment = values;
    s.second_moment = values;
    s.local_parameter_ranges = std::move(ranges);
    return s;
  };
  TrainableGraphTransformerState s = compact({{0, 2}, {5, 6}}, {1.0, 2.0, 3.0});
  EXPECT_TRUE(expand_compact_local_state(s));
  ASSERT_EQ(s.parameters.size(), total);
  for (std::uint64_t p = 0; p < total; ++p) {
    const double expected = p == 0 ? 1.0 : p == 1 ? 2.0 : p == 5 ? 3.0 : 0.0;
    EXPECT_EQ(s.parameters[p], expected);
    EXPECT_EQ(s.first_moment[p], expected);
  }
  EXPECT_EQ(s.steps, state.steps);
  TrainableGraphTransformerState overlap = compact({{0, 3}, {1, 2}}, {1.0, 2.0, 3.0, 9.0});
  expand_compact_local_state(overlap);
  EXPECT_EQ(overlap.parameters[1], 9.0);
  TrainableGraphTransformerState none = compact({}, {});
  expand_compact_local_state(none);
  EXPECT_EQ(none.parameters, std::vector<double>(total, 0.0));
  TrainableGraphTransformerState full = state;
  EXPECT_FALSE(expand_compact_local_state(full));
  EXPECT_EQ(full, state);
  for (TrainableGraphTransformerState bad : {compact({{3, 3}}, {}), compact({{total - 1, total + 1}}, {1.0, 2.0}),
                                             compact({{0, 2}}, {1.0}), compact({{5, 2}}, {})}) {
    EXPECT_EQ(testing::refusal([&] { expand_compact_local_state(bad); }), text_3);
  }
  TrainableGraphTransformerState huge = compact({{0, 1}}, {1.0});
  huge.nodes = std::uint64_t(1) << 62;
  EXPECT_EQ(testing::refusal([&] { expand_compact_local_state(huge); }), text_3);
}

TEST(GraphTransformerArtifact, CompatibilityCheck) {
  struct Case {
    const char* name;
    std::function<void(PaperGraphTransformerForecaster&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"fitted", [](auto&) {}, ""},
      {"lookback", [](auto& m) { m.config.lookback = 5; }, text_2},
      {"hidden size", [](auto& m) { m.config.hidden_size = 8; }, text_2},
      {"heads", [](auto& m) { m.config.attention_heads = 4; }, text_2},
      {"periodicity", [](auto& m) { m.config.periodicity = 12; }, text_2},
      {"recent window", [](auto& m) { m.config.recent_window = 2; }, text_2},
      {"horizon", [](auto& m) { m.horizon = 2; }, text_2},
      {"one node id fewer", [](auto& m) { m.node_ids.pop_back(); }, text_2},
      {"experts, orders, epochs, profile", [](auto& m) {
         m.config.experts = 9;
         m.config.graph_order = 7;
         m.config.epochs = 99;
         m.config.profile = GraphTransformerProfile::HeterogeneousMoe;
       }, ""},
      {"second moment short", [](auto& m) { m.trainable_state->second_moment.pop_back(); }, text_2},
      {"owner mask empty", [](auto& m) { m.owner_mask.clear(); }, text_2},
      {"time features with the role", [](auto& m) { m = with_phases(); }, ""},
      {"role in other case", [](auto& m) { m = with_phases(); (*m.covariate_roles)[1] = "Time_of_day"; }, text_1},
      {"roles empty", [](auto& m) { m = with_phases(); m.covariate_roles = std::vector<std::string>{}; }, text_1},
      {"roles absent, state inconsistent", [](auto& m) {
         m = with_phases();
         m.covariate_roles.reset();
         m.horizon = 9;
       }, text_1},
      {"time features short", [](auto& m) { m = with_phases(); m.history_time_features->pop_back(); }, text_2},
      {"no state: anything goes", [](auto& m) {
         m.trainable_state.reset();
         m.history = {{1.0}, {1.0, 2.0}};
         m.owner_mask = {true};
         m.history_time_features = Rows{{0.5}};
       }, ""},
  };
  for (const Case& c : cases) {
    PaperGraphTransformerForecaster model = testing::gt_model();
    c.change(model);
    EXPECT_EQ(testing::refusal([&] { check_artifact_compatibility(model); }), c.message) << c.name;
    EXPECT_EQ(testing::refusal([&] { write_paper_graph_transformer_forecaster_json(model); }), c.message) << c.name;
  }
}

TEST(GraphTransformerArtifact, ReadingRules) {
  const std::string ser = "serialization error: ";
  const PaperGraphTransformerForecaster fitted = testing::gt_model();
  const std::string text = write_paper_graph_transformer_forecaster_json(fitted);
  const std::string fresh = write_paper_graph_transformer_forecaster_json(
      new_paper_graph_transformer_forecaster(testing::small_gt_config()));
  const std::string config_text = fresh.substr(10, fresh.find(R"(,"node_ids")") - 10);
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"fitted", text, ""},
      {"optional keys left out",
       replaced(replaced(replaced(replaced(fresh, R"("adjacency":null,)", ""), R"("trainable_state":null,)", ""),
                         R"("history_time_features":null,)", ""),
                R"("covariate_roles":null,)", ""),
       ""},
      {"profile as an object", replaced(fresh, R"("gated_graph_temporal")", R"({"gated_graph_temporal":null})"), ""},
      {"profile as an option value", replaced(fresh, R"("gated_graph_temporal")", R"("heterogeneous_moe")"),
       "unknown variant `heterogeneous_moe`, expected one of `heterogeneous_mo_e`, `efficient_high_order`, "
       "`long_short_fusion`, `gated_graph_temporal`, `spatial_shift_graphon_mo_e`"},
      {"profile capitalised", replaced(fresh, R"("gated_graph_temporal")", R"("Long_short_fusion")"),
       "unknown variant `Long_short_fusion`, expected one of `heterogeneous_mo_e`, `efficient_high_order`, "
       "`long_short_fusion`, `gated_graph_temporal`, `spatial_shift_graphon_mo_e`"},
      {"no epochs", replaced(fresh, R"("epochs":2,)", ""), "missing field `epochs`"},
      {"no lookback nor epochs", replaced(replaced(fresh, R"("epochs":2,)", ""), R"("lookback":4,)", ""),
       "missing field `lookback`"},
      {"second owner mask", replaced(fresh, R"("owner_mask":[],)", R"("owner_mask":[],"owner_mask":[],)"),
       "duplicate field `owner_mask`"},
      {"undeclared key", replaced(fresh, R"("frequency":"",)", R"("frequency":"","zz":[[{}]],)"), ""},
      {"horizon 4.0", replaced(fresh, R"("horizon":0)", R"("horizon":4.0)"), "invalid type: floating point `4.0`, expected usize"},
      {"horizon -1", replaced(fresh, R"("horizon":0)", R"("horizon":-1)"), "invalid value: integer `-1`, expected usize"},
      {"mean as integer", replaced(fresh, R"("target_mean":0.0)", R"("target_mean":3)"), ""},
      {"null in history", replaced(text, R"("history":[[)", R"("history":[[null,)"), "invalid type: null, expected f64"},
      {"config of eleven values", replaced(fresh, config_text, R"(["gated_graph_temporal",4,4,2,2,2,24,3,2,0.01,0.00001])"), ""},
      {"config of five values", replaced(fresh, config_text, R"(["gated_graph_temporal",4,4,2,2])"),
       "invalid length 5, expected struct PaperGraphTransformerConfig with 13 elements"},
      {"model of five values", "[" + config_text + R"(,[],"",0,null])",
       "invalid length 6, expected struct PaperGraphTransformerForecaster with 14 elements"},
      {"model of seven values", "[" + config_text + R"(,[],"",0,null,null,[]])",
       "invalid length 9, expected struct PaperGraphTransformerForecaster with 14 elements"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(without_position(testing::refusal([&] { read_paper_graph_transformer_forecaster_json(c.text); })),
              c.message.empty() ? "" : ser + c.message)
        << c.name;
  }
  const PaperGraphTransformerForecaster defaults = read_paper_graph_transformer_forecaster_json(
      replaced(replaced(fresh, R"(,"batch_size":32)", ""),
               fresh.substr(fresh.find(R"(,"backend":)"), fresh.find(R"(}},"node_ids")") + 1 - fresh.find(R"(,"backend":)")), ""));
  EXPECT_EQ(defaults.config.batch_size, 32u);
  EXPECT_EQ(defaults.config.backend, default_compute_backend_selection());
  const PaperGraphTransformerForecaster metal = read_paper_graph_transformer_forecaster_json(replaced(
      fresh, R"("requested":"cpu","selected":"cpu")", R"("requested":"metal","selected":"metal")"));
  EXPECT_EQ(metal.config.backend.requested, "metal");
  EXPECT_EQ(metal.config.backend.selected, "cpu");
}

TEST(GraphTransformerArtifact, CorruptedFittedArtifactsAreRefusedClearly) {
  const PaperGraphTransformerForecaster fitted = testing::gt_model();
  const std::string text = write_paper_graph_transformer_forecaster_json(fitted);
  // Refused on reading.
  const std::vector<std::pair<std::string, std::string>> at_read = {
      {replaced(text, R"("horizon":3)", R"("horizon":0)"), text_2},
      {replaced(text, R"("nodes":4,)", R"("nodes":4611686018427387904,)"), text_2},
      {replaced(text, R"("hidden":4,)", R"("hidden":4294967296,)"), text_2},
      {replaced(text, R"("attention_heads":2,"graph_order")", R"("attention_heads":0,"graph_order")"), text_2},
      {replaced(text, R"("target_scale":2.0})", R"("target_scale":null})"), "serialization error: invalid type: null, expected f64"},
  };
  for (const auto& [corrupted, message] : at_read) {
    EXPECT_EQ(without_position(testing::refusal([&] { read_paper_graph_transformer_forecaster_json(corrupted); })), message);
  }
  // Read as stored, refused at use.
  const std::vector<std::pair<std::string, std::string>> at_use = {
      {replaced(text, R"("indices":[1,)", R"("indices":[7,)"), frame_prefix + "CSR edge index exceeds node count"},
      {replaced(text, R"("indptr":[0,2,)", R"("indptr":[0,6,)"), frame_prefix + "CSR indptr must be nondecreasing"},
  };
  for (const auto& [corrupted, message] : at_use) {
    const PaperGraphTransformerForecaster model = read_paper_graph_transformer_forecaster_json(corrupted);
    EXPECT_EQ(testing::refusal([&] { predict_paper_graph_transformer(model, 2); }), message);
  }
  // Zero heads in both the configuration and the state pass the artifact check, not the rules.
  const PaperGraphTransformerForecaster read_heads =
      read_paper_graph_transformer_forecaster_json(replaced(replaced(text, R"("attention_heads":2,"graph_order")",
                                                                     R"("attention_heads":0,"graph_order")"),
                                                            R"("attention_heads":2,"periodicity")",
                                                            R"("attention_heads":0,"periodicity")"));
  EXPECT_EQ(testing::refusal([&] { predict_paper_graph_transformer(read_heads, 2); }),
            frame_prefix + "invalid paper graph transformer configuration");
  PaperGraphTransformerForecaster short_history = fitted;
  short_history.history.resize(2);
  const PaperGraphTransformerForecaster read_short =
      read_paper_graph_transformer_forecaster_json(write_paper_graph_transformer_forecaster_json(short_history));
  EXPECT_EQ(testing::refusal([&] { predict_paper_graph_transformer(read_short, 2); }), text_2);
}

TEST(GraphTransformerArtifact, NonFiniteNumbersAreRefusedByTheWriters) {
  PaperGraphTransformerForecaster model = testing::gt_model();
  model.trainable_state->first_moment[7] = std::nan("");
  EXPECT_EQ(testing::refusal([&] { write_paper_graph_transformer_forecaster_json(model); }),
            "serialization error: cannot write trainable_state.first_moment: it holds a non-finite number");
  model = testing::gt_model();
  model.history[1][1] = INFINITY;
  testing::TempFolder temp("geo_st_gt");
  EXPECT_EQ(testing::refusal([&] { save_paper_graph_transformer_forecaster(model, temp.path("m.json")); }),
            "serialization error: cannot write history: it holds a non-finite number");
  EXPECT_FALSE(std::filesystem::exists(temp.path("m.json")));
  TrainableGraphTransformerState state = *testing::gt_model().trainable_state;
  state.normalized_zero = -INFINITY;
  EXPECT_EQ(testing::refusal([&] { write_trainable_graph_transformer_state_json(state); }),
            "serialization error: cannot write normalized_zero: it holds a non-finite number");
}

}  // namespace
}  // namespace vantrel::geo_st

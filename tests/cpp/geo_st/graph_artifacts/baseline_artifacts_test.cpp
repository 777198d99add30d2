#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_panels.hpp"
#include "vantrel/geo_st/error.hpp"
#include "vantrel/geo_st/graph_artifacts.hpp"

namespace vantrel::geo_st {
namespace {

using testing::refusal;
using testing::without_position;
using testing::replaced;
using testing::file_text;

using testing::Rows;

std::string available_json() {
  std::string out = "[";
  for (const auto& name : available_graph_backends()) out += (out.size() > 1 ? ",\"" : "\"") + name + "\"";
  return out + "]";
}

GraphTemporalFrame ring_frame() {
  const CsrAdjacency graph = testing::graph_of(4, {{0, 1, 1.0}, {1, 2, 2.0}, {2, 3, -1.0}, {3, 0, 0.5}, {3, 1, 0.5}});
  return testing::frame_of(testing::autoregressive_panel(graph, 16, 0.6, 0.3, 0.2, 41), graph, 2);
}

// Text, file and forecasts of a record survive writing and reading unchanged.
template <class Model, class Write, class Read, class Save, class Load, class Predict>
void expect_round_trip(const Model& model, Write write, Read read, Save save, Load load, Predict predict,
                       bool fitted) {
  const std::string text = write(model);
  const Model back = read(text);
  EXPECT_TRUE(back == model);
  EXPECT_EQ(write(back), text);
  testing::TempFolder temp("geo_st_artifacts");
  save(model, temp.path("model.json"));
  const std::string pretty = file_text(temp.path("model.json"));
  EXPECT_EQ(pretty.substr(0, 4), "{\n  ");
  EXPECT_NE(pretty.back(), '\n');
  const Model loaded = load(temp.path("model.json"));
  EXPECT_TRUE(loaded == model);
  EXPECT_EQ(write(loaded), text);
  save(loaded, temp.path("again.json"));
  EXPECT_EQ(file_text(temp.path("again.json")), pretty);
  if (fitted) {
    EXPECT_EQ(predict(loaded), predict(model));
  } else {
    EXPECT_EQ(refusal([&] { predict(loaded); }), "model must be fit before prediction");
  }
}

TEST(BaselineArtifacts, RoundTripsUnfittedFittedAndFiles) {
  const GraphTemporalFrame frame = ring_frame();
  {
    DcrnnConfig config;
    config.hidden_size = 3;
    config.backend = testing::cpu();
    DcrnnForecaster model = new_dcrnn_forecaster(config);
    for (const bool fitted : {false, true}) {
      if (fitted) fit_dcrnn(model, frame);
      expect_round_trip(model, write_dcrnn_forecaster_json, read_dcrnn_forecaster_json, save_dcrnn_forecaster,
                        load_dcrnn_forecaster, [](const DcrnnForecaster& m) { return predict_dcrnn(m, 3); }, fitted);
    }
  }
  {
    STAEformerConfig config;
    config.backend = testing::cpu();
    config.lookback = 3;
    STAEformerForecaster model = new_staeformer_forecaster(config);
    for (const bool fitted : {false, true}) {
      if (fitted) fit_staeformer(model, frame);
      expect_round_trip(model, write_staeformer_forecaster_json, read_staeformer_forecaster_json,
                        save_staeformer_forecaster, load_staeformer_forecaster,
                        [](const STAEformerForecaster& m) { return predict_staeformer(m, 3); }, fitted);
    }
    EXPECT_NE(write_staeformer_forecaster_json(model).find(R"("spatial_weights":[0.5,0.75,1.0,1.25])"),
              std::string::npos);
  }
  {
    GraphWaveNetConfig config;
    config.backend = testing::cpu();
    config.lookback = 4;
    GraphWaveNetForecaster model = new_graph_wavenet_forecaster(config);
    for (const bool fitted : {false, true}) {
      if (fitted) fit_graph_wavenet(model, frame);
      expect_round_trip(model, write_graph_wavenet_forecaster_json, read_graph_wavenet_forecaster_json,
                        save_graph_wavenet_forecaster, load_graph_wavenet_forecaster,
                        [](const GraphWaveNetForecaster& m) { return predict_graph_wavenet(m, 3); }, fitted);
    }
  }
  {
    DelayAwareGraphConfig config;
    config.backend = testing::cpu();
    config.edge_delay_prior = {1, 2, 1, 3, 1};
    DelayAwareGraphTransformer model = new_delay_aware_graph_transformer(config);
    for (const bool fitted : {false, true}) {
      if (fitted) fit_delay_aware_graph(model, frame);
      expect_round_trip(model, write_delay_aware_graph_transformer_json, read_delay_aware_graph_transformer_json,
                        save_delay_aware_graph_transformer, load_delay_aware_graph_transformer,
                        [](const DelayAwareGraphTransformer& m) { return predict_delay_aware_graph(m, 3); }, fitted);
    }
  }
}

TEST(BaselineArtifacts, UnfittedTextsInDeclarationOrder) {
  const std::string backend = R"({"requested":"cpu","selected":"cpu","available":)" + available_json() + "}";
  DcrnnConfig dcrnn;
  dcrnn.backend = testing::cpu();
  EXPECT_EQ(write_dcrnn_forecaster_json(new_dcrnn_forecaster(dcrnn)),
            R"({"config":{"diffusion_steps":2,"hidden_size":8,"epochs":160,"learning_rate":0.03,)"
            R"("teacher_forcing_start":1.0,"teacher_forcing_end":0.2,"ridge":0.0001,"backend":)" +
                backend +
                R"(},"node_ids":[],"frequency":"","horizon":0,"adjacency":null,"reverse_adjacency":null,)"
                R"("weights":[],"intercepts":[],"encoder_weights":[],"recurrent_weights":[],"history":[],)"
                R"("target_mean":0.0,"target_scale":1.0})");
  DelayAwareGraphConfig delay;
  delay.backend = testing::cpu();
  EXPECT_EQ(write_delay_aware_graph_transformer_json(new_delay_aware_graph_transformer(delay)),
            R"({"config":{"horizon":1,"edge_delay_prior":[],"ridge":1e-6,"backend":)" + backend +
                R"(},"node_ids":[],"frequency":"","edges":[],"edge_weights":[],"coefficients":[],"history":[],)"
                R"("target_mean":0.0,"target_scale":1.0})");
  GraphWaveNetConfig wavenet;
  wavenet.backend = testing::cpu();
  testing::TempFolder temp("geo_st_artifacts");
  save_graph_wavenet_forecaster(new_graph_wavenet_forecaster(wavenet), temp.path("w.json"));
  const std::string pretty = file_text(temp.path("w.json"));
  EXPECT_TRUE(pretty.starts_with("{\n  \"config\": {\n    \"lookback\": 8,\n    \"dilation_depth\": 3,\n"));
  EXPECT_NE(pretty.find("\n  \"node_ids\": [],\n  \"frequency\": \"\",\n"), std::string::npos);
  EXPECT_TRUE(pretty.ends_with("\n  \"target_scale\": 1.0\n}"));
}

TEST(BaselineArtifacts, ReadingRules) {
  DcrnnConfig config;
  config.backend = testing::cpu();
  const std::string unfitted = write_dcrnn_forecaster_json(new_dcrnn_forecaster(config));
  const std::string ser = "serialization error: ";
  struct Case {
    std::string name;
    std::string text;
    std::string message;  // empty: reads
  };
  const std::string config_text = unfitted.substr(10, unfitted.find(R"(,"node_ids")") - 10);
  const std::string rest = unfitted.substr(unfitted.find(R"(,"node_ids")"));
  const std::vector<Case> cases = {
      {"as written", unfitted, ""},
      {"keys reordered", R"({"node_ids":[],)" + unfitted.substr(1, unfitted.find(R"(,"node_ids")")) +
                             rest.substr(std::string(R"(,"node_ids":[],)").size()),
       ""},
      {"extra deep key twice", replaced(unfitted, R"("frequency":"",)", R"("x":{"a":[1,{"b":null}]},"frequency":"","x":2,)"), ""},
      {"graphs left out", replaced(unfitted, R"("adjacency":null,"reverse_adjacency":null,)", ""), ""},
      {"integer for a float", replaced(unfitted, R"("target_mean":0.0)", R"("target_mean":3)"), ""},
      {"epochs zero loads", replaced(unfitted, R"("epochs":160)", R"("epochs":0)"), ""},
      {"surrounding blanks", " \n\t" + unfitted + "\r\n ", ""},
      {"duplicate declared key", replaced(unfitted, R"("horizon":0,)", R"("horizon":0,"horizon":0,)"),
       "duplicate field `horizon`"},
      {"duplicate backend", replaced(unfitted, R"(},"node_ids")", R"(,"backend":null},"node_ids")"),
       "duplicate field `backend`"},
      {"two missing, first reported", replaced(replaced(unfitted, R"("weights":[],)", ""), R"("history":[],)", ""),
       "missing field `weights`"},
      {"config without ridge", replaced(unfitted, R"("ridge":0.0001,)", ""), "missing field `ridge`"},
      {"adjacency empty object", replaced(unfitted, R"("adjacency":null)", R"("adjacency":{})"), "missing field `indptr`"},
      {"float for unsigned", replaced(unfitted, R"("diffusion_steps":2)", R"("diffusion_steps":2.0)"),
       "invalid type: floating point `2.0`, expected usize"},
      {"negative unsigned", replaced(unfitted, R"("horizon":0)", R"("horizon":-1)"),
       "invalid value: integer `-1`, expected usize"},
      {"null number", replaced(unfitted, R"("target_scale":1.0)", R"("target_scale":null)"),
       "invalid type: null, expected f64"},
      {"two records", unfitted + unfitted, "trailing characters"},
      {"empty", "", "EOF while parsing a value"},
      {"a string", R"("x")", R"(invalid type: string "x", expected struct DcrnnForecaster)"},
      {"config as null", replaced(unfitted, "{\"config\":" + config_text, R"({"config":null)"),
       "invalid type: null, expected struct DcrnnConfig"},
      {"config array of seven", replaced(unfitted, config_text, "[2,8,160,0.03,1.0,0.2,0.0001]"), ""},
      {"config array of six", replaced(unfitted, config_text, "[2,8,160,0.03,1.0,0.2]"),
       "invalid length 6, expected struct DcrnnConfig with 8 elements"},
      {"forecaster array of twelve",
       "[" + config_text + R"(,[],"",0,null,null,[],[],[],[],[],0.0])",
       "invalid length 12, expected struct DcrnnForecaster with 13 elements"},
      {"forecaster array of thirteen", "[" + config_text + R"(,[],"",0,null,null,[],[],[],[],[],0.0,1.0])", ""},
      {"an STAEformer artifact", [] {
         STAEformerConfig c;
         c.backend = testing::cpu();
         return write_staeformer_forecaster_json(new_staeformer_forecaster(c));
       }(),
       "missing field `diffusion_steps`"},
  };
  for (const Case& c : cases) {
    const std::string message = refusal([&] { read_dcrnn_forecaster_json(c.text); });
    EXPECT_EQ(without_position(message), c.message.empty() ? "" : ser + c.message) << c.name;
  }
  EXPECT_EQ(refusal([&] { read_dcrnn_forecaster_json(replaced(unfitted, R"("ridge":0.0001,)", "")); }),
            ser + "missing field `ridge` at line 1 column " + std::to_string(unfitted.find(R"(,"node_ids")") - 15));
}

TEST(BaselineArtifacts, BackendsAreResolvedAgainOnLoad) {
  DcrnnConfig config;
  config.backend = testing::cpu();
  const std::string text = write_dcrnn_forecaster_json(new_dcrnn_forecaster(config));
  const std::string stored = R"("backend":{"requested":"cpu","selected":"cpu","available":)" + available_json() + "}";
  const DcrnnForecaster absent = read_dcrnn_forecaster_json(replaced(text, "," + stored, ""));
  EXPECT_EQ(absent.config.backend, default_compute_backend_selection());
  const DcrnnForecaster metal = read_dcrnn_forecaster_json(
      replaced(text, stored, R"("backend":{"requested":"metal","selected":"metal","available":["cpu","metal"]})"));
  EXPECT_EQ(metal.config.backend.requested, "metal");
  EXPECT_EQ(metal.config.backend.selected, "cpu");
  // The delay model's configuration has no default backend.
  DelayAwareGraphConfig delay;
  delay.backend = testing::cpu();
  const std::string delay_text = write_delay_aware_graph_transformer_json(new_delay_aware_graph_transformer(delay));
  EXPECT_EQ(without_position(refusal([&] { read_delay_aware_graph_transformer_json(replaced(delay_text, "," + stored, "")); })),
            "serialization error: missing field `backend`");
}

TEST(BaselineArtifacts, DelayRecordsReadingRules) {
  DelayAwareGraphConfig config;
  config.backend = testing::cpu();
  DelayAwareGraphTransformer model = new_delay_aware_graph_transformer(config);
  fit_delay_aware_graph(model, ring_frame());
  const std::string text = write_delay_aware_graph_transformer_json(model);
  const std::string ser = "serialization error: ";
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {replaced(text, R"("edge_delay_prior":[])", R"("edge_delay_prior":null)"), "invalid type: null, expected a sequence"},
      {replaced(text, R"("edge_delay_prior":[])", R"("edge_delay_prior":2)"), "invalid type: integer `2`, expected a sequence"},
      {replaced(text, R"("edge_delay_prior":[])", R"("edge_delay_prior":[1.5])"),
       "invalid type: floating point `1.5`, expected usize"},
      {replaced(text, R"("edge_delay_prior":[])", R"("edge_delay_prior":[-1])"), "invalid value: integer `-1`, expected usize"},
      {replaced(text, R"("edge_delay_prior":[])", R"("edge_delay_prior":[0,1,1,1,1])"), ""},
      {replaced(text, R"("edges":[[0,1],)", R"("edges":[[0],)"), "invalid length 1, expected a tuple of size 2"},
      {replaced(text, R"("edges":[[0,1],)", R"("edges":[[0,1,2],)"), "trailing characters"},
      {replaced(text, R"("frequency":"5min",)", R"("frequency":"5min","edges":[],)"), "duplicate field `edges`"},
      {replaced(text, "{\"config\":{", "{\"config\":{\"y\":[],"), ""},
      {R"({"config":[1,[],0.1]})", "invalid length 3, expected struct DelayAwareGraphConfig with 4 elements"},
      {[] {
         GraphWaveNetConfig c;
         c.backend = testing::cpu();
         return write_graph_wavenet_forecaster_json(new_graph_wavenet_forecaster(c));
       }(),
       "missing field `horizon`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(without_position(refusal([&] { read_delay_aware_graph_transformer_json(c.text); })),
              c.message.empty() ? "" : ser + c.message);
  }
  // A zero delay reads, and its forecast is refused; so is a prior one value short.
  EXPECT_EQ(refusal([&] {
              predict_delay_aware_graph(read_delay_aware_graph_transformer_json(replaced(
                                            text, R"("edge_delay_prior":[])", R"("edge_delay_prior":[0,1,1,1,1])")),
                                        1);
            }),
            "invalid graph temporal frame: edge_delay_prior values must be positive");
  EXPECT_EQ(refusal([&] {
              predict_delay_aware_graph(read_delay_aware_graph_transformer_json(replaced(
                                            text, R"("edge_delay_prior":[])", R"("edge_delay_prior":[1,1,1,1])")),
                                        1);
            }),
            "invalid graph temporal frame: edge_delay_prior must match edge count");
}

TEST(BaselineArtifacts, CorruptedFittedArtifactsAreRefusedAtUse) {
  STAEformerConfig config;
  config.backend = testing::cpu();
  config.lookback = 3;
  STAEformerForecaster model = new_staeformer_forecaster(config);
  fit_staeformer(model, ring_frame());
  const std::string text = write_staeformer_forecaster_json(model);
  const std::string frame_error = "invalid graph temporal frame: ";
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {replaced(text, R"("indices":[1,)", R"("indices":[9,)"), frame_error + "CSR edge index exceeds node count"},
      {replaced(text, R"("indptr":[0,)", R"("indptr":[1,)"), frame_error + "CSR indptr must start at 0 and end at the edge count"},
      {replaced(text, R"("horizon":2)", R"("horizon":0)"),
       frame_error + "stored model is inconsistent: weights must hold one readout per forecast step"},
      {replaced(text, R"("attention_heads":4)", R"("attention_heads":0)"),
       frame_error + "lookback, attention_heads, hidden_size, and epochs must be positive"},
      {replaced(text, R"("attention_heads":4)", R"("attention_heads":4611686018427387904)"),
       frame_error + "stored model is inconsistent: temporal_queries and temporal_keys must hold attention_heads rows of lookback values"},
      {replaced(text, R"("lookback":3)", R"("lookback":18446744073709551615)"),
       frame_error + "stored model is inconsistent: temporal_queries and temporal_keys must hold attention_heads rows of lookback values"},
      {replaced(text, R"("history":[[)", R"("history":[[1.0,)"),
       frame_error + "stored model is inconsistent: history rows must hold one value per node"},
      {replaced(text, R"("adjacency":{)", R"("adjacency":null,"x":{)"), "model must be fit before prediction"},
  };
  for (const Case& c : cases) {
    const STAEformerForecaster loaded = read_staeformer_forecaster_json(c.text);
    EXPECT_EQ(refusal([&] { predict_staeformer(loaded, 2); }), c.message);
  }
}

TEST(BaselineArtifacts, NonFiniteNumbersAreRefusedAndFailedSavesKeepTheOldFile) {
  GraphWaveNetConfig config;
  config.backend = testing::cpu();
  GraphWaveNetForecaster model = new_graph_wavenet_forecaster(config);
  testing::TempFolder temp("geo_st_artifacts");
  save_graph_wavenet_forecaster(model, temp.path("w.json"));
  const std::string before = file_text(temp.path("w.json"));
  model.config.ridge = std::nan("");
  EXPECT_EQ(refusal([&] { write_graph_wavenet_forecaster_json(model); }),
            "serialization error: cannot write config.ridge: it holds a non-finite number");
  EXPECT_EQ(refusal([&] { save_graph_wavenet_forecaster(model, temp.path("w.json")); }),
            "serialization error: cannot write config.ridge: it holds a non-finite number");
  EXPECT_EQ(file_text(temp.path("w.json")), before);

  DcrnnConfig dcrnn;
  dcrnn.backend = testing::cpu();
  DcrnnForecaster fitted = new_dcrnn_forecaster(dcrnn);
  fit_dcrnn(fitted, ring_frame());
  fitted.history[3][2] = INFINITY;
  EXPECT_EQ(refusal([&] { write_dcrnn_forecaster_json(fitted); }),
            "serialization error: cannot write history: it holds a non-finite number");
  fitted = new_dcrnn_forecaster(dcrnn);
  fit_dcrnn(fitted, ring_frame());
  fitted.reverse_adjacency->data[0] = -INFINITY;
  EXPECT_EQ(refusal([&] { write_dcrnn_forecaster_json(fitted); }),
            "serialization error: cannot write reverse_adjacency.data: it holds a non-finite number");

  const std::string missing = refusal([&] { load_dcrnn_forecaster(temp.path("absent.json")); });
  EXPECT_EQ(missing.substr(0, 10), "io error: ");
  std::ofstream(temp.path("latin1.json"), std::ios::binary) << "{\"frequency\":\"caf\xe9\"}";
  EXPECT_EQ(refusal([&] { load_staeformer_forecaster(temp.path("latin1.json")); }),
            "io error: stream did not contain valid UTF-8");
  const std::string unwritable = refusal([&] { save_dcrnn_forecaster(new_dcrnn_forecaster(dcrnn), temp.path("no/such/dir.json")); });
  EXPECT_EQ(unwritable.substr(0, 10), "io error: ");
}

}  // namespace
}  // namespace vantrel::geo_st

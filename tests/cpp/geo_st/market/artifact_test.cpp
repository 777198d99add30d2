#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "market_test_support.hpp"
#include "vantrel/geo_st/market/artifact.hpp"
#include "vantrel/json/reader.hpp"
#include "vantrel/json/value.hpp"
#include "vantrel/json/writer.hpp"

namespace vantrel::geo_st {
namespace {

using testing::error_of;
using testing::inf;
using testing::nan;

const std::string kNewModel =
    R"({"config":{"backend":"cpu","top_k":8,"neural_hidden_dim":16,"neural_epochs":20,"head_epochs":80,)"
    R"("head_learning_rate":0.02,"huber_delta":1.0,"quantile_levels":[0.1,0.5,0.9],"graph_strength":0.55,)"
    R"("local_strength":0.35,"correlation_floor":0.1,"shift_zscore":2.0,"calibrate_intervals":true},)"
    R"("lane_ids":[],"origin_ids":[],"destination_ids":[],"coordinates":[],"hierarchy_groups":[],"timestamps":[],)"
    R"("frequency":"","relationships":[],"target_names":[],"primary_means":[],"secondary_means":[],)"
    R"("primary_scales":[],"primary_interval_radii":[],"interval_calibration_multiplier":1.0,"secondary_scales":[],)"
    R"("weekly_primary":[],"weekly_secondary":[],"primary_calendar_weights":[],"secondary_calendar_weights":[],)"
    R"("primary_history":[],"primary_observed":[],"secondary_history":[],"calendar_width":0,"last_calendar":[],)"
    R"("mix_coefficients":[],"cross_target_couplings":[],"last_mix":null,"neural_embeddings":[],"joint_heads":null,)"
    R"("expert_shift_calibration":null,"expert_labels":[]})";

// A model as a fit would leave it, two lanes over three steps, filled by hand with awkward values. Its
// first forecast step stays finite (a document whose first step is not is refused): the heads give the
// kernel columns, which hold the extreme single floats, no weight in the point forecasts.
MarketStructureForecaster fitted_model() {
  MarketStructureForecaster m;
  m.config.backend = "webgpu";
  m.config.quantile_levels = {0.05, 0.95};
  m.config.correlation_floor = -0.0;
  m.lane_ids = {"a\"b", "\xC3\xA9\\\n\x01"};
  m.origin_ids = {"o", "o"};
  m.destination_ids = {"d1", "d2"};
  m.coordinates = {{-1.5, 2.0, 1e-300, 5e-324}, {1.7976931348623157e308, -0.0, 1e16, 0.1}};
  m.hierarchy_groups = {{}, {"g1", "g2"}};
  m.timestamps = {-1, 0, 1};
  m.frequency = "daily";
  m.relationships = {{{"a\"b", "\xC3\xA9\\\n\x01", 1.0, {0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 0.65},
                       {MarketRelationshipKind::SharedOrigin, MarketRelationshipKind::Expert}}},
                     {}};
  m.target_names = {"rate", "volume"};
  m.primary_means = {1.0 / 3.0, -2.2250738585072014e-308};
  m.secondary_means = {0.0, 12.125};
  m.primary_scales = {1e-6, 2.5e-7};
  m.primary_interval_radii = {0.3, 1.28155e-6};
  m.interval_calibration_multiplier = 1.4142135623730951;
  m.secondary_scales = {1e15, 1e-5};
  m.weekly_primary.assign(7, {0.01, -0.02});
  m.weekly_secondary.assign(7, {-0.0, 3.0});
  m.primary_calendar_weights = {0.25, -0.25};
  m.secondary_calendar_weights = {0.0, 1e-12};
  m.primary_history = {{1.0, 0.0}, {2.0, 0.0}, {0.5, 0.0}};
  m.primary_observed = {{true, false}, {true, false}, {false, false}};
  m.secondary_history = {{0.1, 0.2}, {0.3, 0.4}, {0.5, 0.6}};
  m.calendar_width = 2;
  m.last_calendar = {1.0, 0.0};
  m.mix_coefficients = {0.0, -7.5};
  m.cross_target_couplings = {0.02, -0.02};
  m.last_mix = std::vector<double>{0.5, 1.5};
  m.neural_embeddings = {{1e-45f, 3.4028235e38f, 0.1f}, {-0.0f, 1.0f, 16777216.0f}};
  m.joint_heads = JointMarketHeads{{-2e-7, 1.0, 0.5, 0, 0, 0, 0, 0, 0, 0, 0},
                                   {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0},
                                   {{0.125, 0.125, 0.125, 0.125, 0.125, 0.125, 0.125, 0.125, 0, 0, 0},
                                    {-0.125, -0.125, -0.125, -0.125, -0.125, -0.125, -0.125, -0.125, 0, 0, 0}},
                                   {std::vector<double>(11, 1e-9), std::vector<double>(11, 1e9)}};
  m.expert_shift_calibration = ExpertShiftCalibration{EvidenceProfile{1, 2, 3}, std::nullopt, EvidenceProfile{0, 0, 0}};
  m.expert_labels = {{"a\"b", -1, ExpertShiftKind::LocalOrMix, "v1"}, {"a\"b", -1, ExpertShiftKind::NoShift, "v2"}};
  return m;
}

std::string serialization(const std::string& message) { return "serialization error: " + message; }

std::string read_error(const std::string& text) {
  return error_of([&] { read_market_structure_forecaster_json(text); });
}

// The document of `model` as a generic value, edited by `edit`, written back (keys then sorted).
std::string edited(const MarketStructureForecaster& model, const std::function<void(json::Object&)>& edit) {
  json::Value v = json::parse(write_market_structure_forecaster_json(model));
  edit(v.as_object());
  std::string out;
  json::Writer(out).write_value(v);
  return out;
}

TEST(MarketModelDocument, NewModelWritesEveryKeyInOrder) {
  const MarketStructureForecaster model = new_market_structure_forecaster({});
  EXPECT_EQ(write_market_structure_forecaster_json(model), kNewModel);
  const MarketStructureForecaster back = read_market_structure_forecaster_json(kNewModel);
  EXPECT_EQ(back, model);
  EXPECT_EQ(write_market_structure_forecaster_json(back), kNewModel);
}

TEST(MarketModelDocument, FittedModelRoundTripsByteForByte) {
  const MarketStructureForecaster model = fitted_model();
  const std::string text = write_market_structure_forecaster_json(model);
  const MarketStructureForecaster back = read_market_structure_forecaster_json(text);
  EXPECT_EQ(back, model);
  EXPECT_EQ(write_market_structure_forecaster_json(back), text);
  // The stored backend name is kept as written, whatever this machine has.
  EXPECT_EQ(back.config.backend, "webgpu");
  EXPECT_NE(text.find(R"("lane_ids":["a\"b","é\\\n\u0001"])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("coordinates":[[-1.5,2.0,1e-300,5e-324],[1.7976931348623157e+308,-0.0,1e+16,0.1]])"),
            std::string::npos);
  EXPECT_NE(text.find(R"("neural_embeddings":[[1e-45,3.4028235e+38,0.1],[-0.0,1.0,16777216.0]])"),
            std::string::npos);
  EXPECT_NE(text.find(R"("timestamps":[-1,0,1])"), std::string::npos);
  EXPECT_NE(text.find(R"("expert_shift_calibration":{"market":[1.0,2.0,3.0],"local_or_mix":null,)"),
            std::string::npos);
}

TEST(MarketModelDocument, ReadsKeysInAnyOrderAndSkipsUnknownOnes) {
  const MarketStructureForecaster model = fitted_model();
  const std::string sorted = edited(model, [](json::Object& o) {
    o["zz_comment"] = json::Value(json::Array{json::Value(json::Object{{"deep", json::Value(json::Array{})}})});
    o["AAA"] = json::Value(nullptr);
  });
  EXPECT_EQ(read_market_structure_forecaster_json(sorted), model);
  // Whitespace anywhere, also after the document.
  EXPECT_EQ(read_market_structure_forecaster_json(" \n" + kNewModel + " \r\n\t"), new_market_structure_forecaster({}));
}

TEST(MarketModelDocument, AbsentOptionalKeysTakeTheirDefaults) {
  const std::string text = edited(fitted_model(), [](json::Object& o) {
    for (const char* key : {"origin_ids", "destination_ids", "coordinates", "last_mix", "joint_heads",
                            "expert_shift_calibration"}) {
      o.erase(key);
    }
  });
  const MarketStructureForecaster back = read_market_structure_forecaster_json(text);
  EXPECT_TRUE(back.origin_ids.empty());
  EXPECT_TRUE(back.destination_ids.empty());
  EXPECT_TRUE(back.coordinates.empty());
  EXPECT_FALSE(back.last_mix.has_value());
  EXPECT_FALSE(back.joint_heads.has_value());
  EXPECT_FALSE(back.expert_shift_calibration.has_value());
  EXPECT_EQ(back.primary_history, fitted_model().primary_history);
}

TEST(MarketModelDocument, ReadsTheArrayForm) {
  // A generic value sorts its keys: collect the 32 values in the text's own (declaration) order.
  const std::string text = write_market_structure_forecaster_json(fitted_model());
  json::Reader r(text);
  json::Array values;
  r.read_object("a map", [&] {
    bool first = true;
    std::string key;
    while (r.next_key(first, key)) {
      r.expect_colon();
      values.push_back(r.read_value());
    }
  });
  ASSERT_EQ(values.size(), 32u);
  std::string array_text;
  json::Writer(array_text).write_value(json::Value(values));
  EXPECT_EQ(read_market_structure_forecaster_json(array_text), fitted_model());
  values.pop_back();
  array_text.clear();
  json::Writer(array_text).write_value(json::Value(values));
  EXPECT_EQ(read_error(array_text),
            serialization("invalid length 31, expected struct MarketStructureForecaster with 32 elements at line 1 "
                          "column " +
                          std::to_string(array_text.size())));
}

TEST(MarketModelDocument, RefusesMalformedDocuments) {
  const std::string missing_embeddings = edited(new_market_structure_forecaster({}), [](json::Object& o) {
    o.erase("neural_embeddings");
  });
  struct Case {
    std::string name;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"only whitespace", " \n ", "EOF while parsing a value at line 2 column 1"},
      {"byte order mark", "\xEF\xBB\xBF" + kNewModel, "expected value at line 1 column 1"},
      {"trailing text", kNewModel + " x", "trailing characters at line 1 column " + std::to_string(kNewModel.size() + 2)},
      {"another value", "[1]", "invalid type: integer `1`, expected struct MarketStructureConfig at line 1 column 2"},
      {"not an object", "\"model\"",
       "invalid type: string \"model\", expected struct MarketStructureForecaster at line 1 column 7"},
      {"empty object", "{}", "missing field `config` at line 1 column 2"},
      {"missing embeddings", missing_embeddings,
       "missing field `neural_embeddings` at line 1 column " + std::to_string(missing_embeddings.size())},
      {"repeated key", R"({"frequency":"","frequency":""})", "duplicate field `frequency` at line 1 column 27"},
      {"fractional calendar width", R"({"calendar_width":3.0})",
       "invalid type: floating point `3.0`, expected u64 at line 1 column 21"},
      {"negative calendar width", R"({"calendar_width":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 20"},
      {"null number", R"({"primary_means":[1,null]})", "invalid type: null, expected f64 at line 1 column 24"},
      {"short coordinates", R"({"coordinates":[[1,2,3]]})",
       "invalid length 3, expected an array of length 4 at line 1 column 23"},
      {"long coordinates", R"({"coordinates":[[1,2,3,4,5]]})", "trailing characters at line 1 column 26"},
      {"observed flag as a number", R"({"primary_observed":[[1]]})",
       "invalid type: integer `1`, expected a boolean at line 1 column 23"},
      {"unclosed", kNewModel.substr(0, kNewModel.size() - 1), "EOF while parsing an object at line 1 column " +
                                                                 std::to_string(kNewModel.size() - 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(c.text), serialization(c.message)) << c.name;
}

TEST(MarketModelDocument, RefusesShapesNoFitWrites) {
  struct Case {
    std::string name;
    std::function<void(MarketStructureForecaster&)> edit;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"short per-lane list", [](MarketStructureForecaster& m) { m.primary_means.pop_back(); },
       "`primary_means` has 1 entries, expected 2, one per lane"},
      {"long per-lane list", [](MarketStructureForecaster& m) { m.cross_target_couplings.push_back(0); },
       "`cross_target_couplings` has 3 entries, expected 2, one per lane"},
      {"groups", [](MarketStructureForecaster& m) { m.hierarchy_groups.pop_back(); },
       "`hierarchy_groups` has 1 entries, expected 2, one per lane"},
      {"relationship lists", [](MarketStructureForecaster& m) { m.relationships.push_back({}); },
       "`relationships` has 3 entries, expected 2, one per lane"},
      {"longer origin ids", [](MarketStructureForecaster& m) { m.origin_ids.push_back("x"); },
       "`origin_ids` has 3 entries, expected at most 2, one per lane"},
      {"six weekly rows", [](MarketStructureForecaster& m) { m.weekly_secondary.pop_back(); },
       "`weekly_secondary` has 6 rows, expected 7, one per weekly slot"},
      {"short weekly row", [](MarketStructureForecaster& m) { m.weekly_primary[4].pop_back(); },
       "`weekly_primary` row 4 has 1 entries, expected 2, one per lane"},
      {"history rows", [](MarketStructureForecaster& m) { m.secondary_history.pop_back(); },
       "`secondary_history` has 2 rows, expected 3, one per timestamp"},
      {"observed row", [](MarketStructureForecaster& m) { m.primary_observed[2].push_back(true); },
       "`primary_observed` row 2 has 3 entries, expected 2, one per lane"},
      {"no timestamps",
       [](MarketStructureForecaster& m) {
         m.timestamps.clear();
         m.primary_history.clear();
         m.primary_observed.clear();
         m.secondary_history.clear();
       },
       "`timestamps` is empty, expected at least one time step for 2 lanes"},
      {"last mix", [](MarketStructureForecaster& m) { m.last_mix->push_back(1.0); },
       "`last_mix` has 3 entries, expected 2, one per lane"},
      {"embedding rows", [](MarketStructureForecaster& m) { m.neural_embeddings.pop_back(); },
       "`neural_embeddings` has 1 entries, expected 2, one per lane"},
      {"ragged embeddings", [](MarketStructureForecaster& m) { m.neural_embeddings[1].pop_back(); },
       "`neural_embeddings` row 1 has 2 values, expected 3 as row 0"},
      {"head width", [](MarketStructureForecaster& m) { m.joint_heads->secondary_huber.pop_back(); },
       "`joint_heads` list `secondary_huber` has 10 weights, expected 11 as `primary_huber`"},
      {"quantile list width", [](MarketStructureForecaster& m) { m.joint_heads->primary_quantiles[1].push_back(0); },
       "`joint_heads` list `primary_quantiles` has 12 weights, expected 11 as `primary_huber`"},
      {"quantile list count", [](MarketStructureForecaster& m) { m.config.quantile_levels = {0.1, 0.5, 0.9}; },
       "`joint_heads` has 2 `primary_quantiles` lists, expected 3, one per quantile level"},
      {"lanes removed",
       [](MarketStructureForecaster& m) {
         m.lane_ids.clear();
       },
       "`origin_ids` has 2 entries, expected none in a model without lanes"},
      {"lane-less model with history",
       [](MarketStructureForecaster& m) {
         m = MarketStructureForecaster{};
         m.primary_history = {{}};
       },
       "`primary_history` has 1 entries, expected none in a model without lanes"},
  };
  for (const Case& c : cases) {
    MarketStructureForecaster model = fitted_model();
    c.edit(model);
    const std::string text = write_market_structure_forecaster_json(model);
    EXPECT_EQ(read_error(text), serialization(c.message)) << c.name;
  }
  // Shorter descriptor lists are a fit's model read back without them.
  MarketStructureForecaster shorter = fitted_model();
  shorter.origin_ids.pop_back();
  shorter.coordinates.clear();
  EXPECT_EQ(read_market_structure_forecaster_json(write_market_structure_forecaster_json(shorter)), shorter);
}

TEST(MarketModelDocument, RefusesToWriteNonFiniteNumbers) {
  struct Case {
    std::string field;
    std::function<void(MarketStructureForecaster&)> edit;
  };
  const std::vector<Case> cases = {
      {"config", [](MarketStructureForecaster& m) { m.config.quantile_levels[1] = nan; }},
      {"coordinates", [](MarketStructureForecaster& m) { m.coordinates[1].destination_y = inf; }},
      {"relationships", [](MarketStructureForecaster& m) { m.relationships[0][0].periodic_weights[6] = nan; }},
      {"primary_interval_radii", [](MarketStructureForecaster& m) { m.primary_interval_radii[1] = -inf; }},
      {"interval_calibration_multiplier", [](MarketStructureForecaster& m) { m.interval_calibration_multiplier = inf; }},
      {"weekly_secondary", [](MarketStructureForecaster& m) { m.weekly_secondary[6][1] = nan; }},
      {"secondary_history", [](MarketStructureForecaster& m) { m.secondary_history[2][0] = nan; }},
      {"last_mix", [](MarketStructureForecaster& m) { (*m.last_mix)[0] = nan; }},
      {"neural_embeddings",
       [](MarketStructureForecaster& m) { m.neural_embeddings[1][2] = std::numeric_limits<float>::infinity(); }},
      {"joint_heads", [](MarketStructureForecaster& m) { m.joint_heads->secondary_quantiles[1][3] = nan; }},
      {"expert_shift_calibration", [](MarketStructureForecaster& m) { (*m.expert_shift_calibration->no_shift)[2] = nan; }},
  };
  for (const Case& c : cases) {
    MarketStructureForecaster model = fitted_model();
    c.edit(model);
    EXPECT_EQ(error_of([&] { write_market_structure_forecaster_json(model); }),
              serialization("non-finite number in `" + c.field + "` cannot be written"))
        << c.field;
  }
}

class MarketModelFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vantrel_market_file_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  std::filesystem::path dir_;
};

TEST_F(MarketModelFile, SaveWritesTheDocumentBytesAndLoadReadsThem) {
  const MarketStructureForecaster model = fitted_model();
  save_market_structure_forecaster_file(model, path("model.json"));
  EXPECT_EQ(contents(path("model.json")), write_market_structure_forecaster_json(model));
  EXPECT_EQ(load_market_structure_forecaster_file(path("model.json")), model);
  // Saving over an existing file replaces it whole.
  save_market_structure_forecaster_file(new_market_structure_forecaster({}), path("model.json"));
  EXPECT_EQ(contents(path("model.json")), kNewModel);
}

TEST_F(MarketModelFile, FailedSaveKeepsTheOldFile) {
  save_market_structure_forecaster_file(new_market_structure_forecaster({}), path("model.json"));
  MarketStructureForecaster broken = fitted_model();
  broken.joint_heads->primary_huber[0] = nan;
  EXPECT_EQ(error_of([&] { save_market_structure_forecaster_file(broken, path("model.json")); }),
            serialization("non-finite number in `joint_heads` cannot be written"));
  EXPECT_EQ(contents(path("model.json")), kNewModel);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}

TEST_F(MarketModelFile, FileFailuresAreIoErrors) {
  EXPECT_EQ(error_of([&] { load_market_structure_forecaster_file(path("absent.json")); }),
            "io error: No such file or directory (os error 2)");
  EXPECT_EQ(error_of([&] { save_market_structure_forecaster_file(fitted_model(), path("no/such/dir/model.json")); }),
            "io error: No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(path("no")));
  put(path("latin1.json"), "{\"frequency\":\"caf\xE9\"}");
  EXPECT_EQ(error_of([&] { load_market_structure_forecaster_file(path("latin1.json")); }),
            "io error: stream did not contain valid UTF-8");
  put(path("bom.json"), "\xEF\xBB\xBF" + kNewModel);
  EXPECT_EQ(error_of([&] { load_market_structure_forecaster_file(path("bom.json")); }),
            serialization("expected value at line 1 column 1"));
}

}  // namespace
}  // namespace vantrel::geo_st

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "market_test_support.hpp"
#include "vantrel/geo_st/market/records_json.hpp"
#include "vantrel/json/codec.hpp"

namespace vantrel::geo_st {
namespace {

using testing::error_of;
using testing::nan;

// Reads `text` as a whole document of T and writes the result back compactly, or gives the error.
template <class T>
std::string round_trip(const std::string& text) {
  std::string out;
  const std::string error = error_of([&] { out = json::to_string(json::from_text<T>(text)); });
  return error == "<no error>" ? out : error;
}

struct RecordCase {
  std::string name;
  std::function<std::string(const std::string&)> read;
  std::string text;
  std::string expected;  // the text written back, or the error
};

const auto config = round_trip<MarketStructureConfig>;
const auto relationship = round_trip<MarketRelationship>;
const auto kind = round_trip<MarketRelationshipKind>;
const auto heads = round_trip<JointMarketHeads>;
const auto calibration = round_trip<ExpertShiftCalibration>;
const auto shift = round_trip<ExpertShiftKind>;
const auto event_label = round_trip<ExpertEventLabel>;

const std::string kConfig =
    R"({"backend":"cpu","top_k":8,"neural_hidden_dim":16,"neural_epochs":20,"head_epochs":80,)"
    R"("head_learning_rate":0.02,"huber_delta":1.0,"quantile_levels":[0.1,0.5,0.9],"graph_strength":0.55,)"
    R"("local_strength":0.35,"correlation_floor":0.1,"shift_zscore":2.0,"calibrate_intervals":true})";
const std::string kKinds =
    "one of `shared_origin`, `shared_destination`, `reverse_lane`, `geographic`, `residual_correlation`, "
    "`neural_kernel`, `expert`";

TEST(MarketRecordJson, ReadsObjectAndArrayFormsWithDefaults) {
  const std::vector<RecordCase> cases = {
      {"config defaults written in field order", config, kConfig, kConfig},
      {"config without backend reads cpu", config,
       R"({"top_k":8,"neural_hidden_dim":16,"neural_epochs":20,"head_epochs":80,"head_learning_rate":0.02,)"
       R"("huber_delta":1,"quantile_levels":[0.1,0.5,0.9],"graph_strength":0.55,"local_strength":0.35,)"
       R"("correlation_floor":0.1,"shift_zscore":2,"calibrate_intervals":true,"comment":{"x":[1,2,{}]}})",
       kConfig},
      {"config keys in any order", config,
       R"({"calibrate_intervals":true,"shift_zscore":2.0,"correlation_floor":0.1,"local_strength":0.35,)"
       R"("graph_strength":0.55,"quantile_levels":[0.1,0.5,0.9],"huber_delta":1.0,"head_learning_rate":0.02,)"
       R"("head_epochs":80,"neural_epochs":20,"neural_hidden_dim":16,"top_k":8,"backend":"cpu"})",
       kConfig},
      {"config as an array", config, R"(["webgpu",1,2,3,4,1,0.5,[0.5],0,0,-1,3,false])",
       R"({"backend":"webgpu","top_k":1,"neural_hidden_dim":2,"neural_epochs":3,"head_epochs":4,)"
       R"("head_learning_rate":1.0,"huber_delta":0.5,"quantile_levels":[0.5],"graph_strength":0.0,)"
       R"("local_strength":0.0,"correlation_floor":-1.0,"shift_zscore":3.0,"calibrate_intervals":false})"},
      {"relationship", relationship,
       R"({"source_lane_id":"a","target_lane_id":"b\"c","weight":1,"periodic_weights":[0.5,1],)"
       R"("kinds":["shared_origin",{"expert":null}]})",
       R"({"source_lane_id":"a","target_lane_id":"b\"c","weight":1.0,"periodic_weights":[0.5,1.0],)"
       R"("kinds":["shared_origin","expert"]})"},
      {"relationship as an array with no kinds", relationship, R"(["a","b",0.25,[],[]])",
       R"({"source_lane_id":"a","target_lane_id":"b","weight":0.25,"periodic_weights":[],"kinds":[]})"},
      {"every kind", kind, R"("neural_kernel")", R"("neural_kernel")"},
      {"heads", heads,
       R"({"secondary_quantiles":[[3]],"primary_quantiles":[[1,2],[]],"secondary_huber":[],"primary_huber":[-2e-7]})",
       R"({"primary_huber":[-2e-7],"secondary_huber":[],"primary_quantiles":[[1.0,2.0],[]],)"
       R"("secondary_quantiles":[[3.0]]})"},
      {"calibration from an empty object", calibration, "{}",
       R"({"market":null,"local_or_mix":null,"no_shift":null})"},
      {"calibration as an array", calibration, R"([null,[1,2,3],null])",
       R"({"market":null,"local_or_mix":[1.0,2.0,3.0],"no_shift":null})"},
      {"shift kind from an object", shift, R"({"local_or_mix":null})", R"("local_or_mix")"},
      {"label with a negative timestamp", event_label,
       R"({"lane_id":"x","timestamp":-9223372036854775808,"shift":"no_shift","version":"v\n2"})",
       R"({"lane_id":"x","timestamp":-9223372036854775808,"shift":"no_shift","version":"v\n2"})"},
      {"label as an array", event_label, R"(["x",7,"market","v1"])",
       R"({"lane_id":"x","timestamp":7,"shift":"market","version":"v1"})"},
  };
  for (const RecordCase& c : cases) EXPECT_EQ(c.read(c.text), c.expected) << c.name;
}

TEST(MarketRecordJson, RefusesWithTheReadersMessageAndPosition) {
  const std::vector<RecordCase> cases = {
      {"config backend null", config, R"({"backend":null})",
       "invalid type: null, expected a string at line 1 column 15"},
      {"config empty array", config, "[]",
       "invalid length 1, expected struct MarketStructureConfig with 13 elements at line 1 column 2"},
      {"config top_k -1", config, R"({"top_k":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 11"},
      {"config top_k 1.5", config, R"({"top_k":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 12"},
      {"config missing field", config, R"({"backend":"cpu","top_k":1})",
       "missing field `neural_hidden_dim` at line 1 column 27"},
      {"config repeated key", config, R"({"top_k":1,"top_k":1})", "duplicate field `top_k` at line 1 column 18"},
      {"config of another kind", config, "true",
       "invalid type: boolean `true`, expected struct MarketStructureConfig at line 1 column 4"},
      {"config quantile text", config, R"({"quantile_levels":"0.5"})",
       "invalid type: string \"0.5\", expected a sequence at line 1 column 24"},
      {"relationship short array", relationship, R"(["a","b"])",
       "invalid length 2, expected struct MarketRelationship with 5 elements at line 1 column 9"},
      {"relationship weight null", relationship, R"({"source_lane_id":"a","target_lane_id":"b","weight":null})",
       "invalid type: null, expected f64 at line 1 column 56"},
      {"kind with a capital", kind, R"("Expert")", "unknown variant `Expert`, expected " + kKinds +
                                                     " at line 1 column 8"},
      {"kind object with a number", kind, R"({"expert":1})", "invalid type: integer `1`, expected unit at line 1 column 11"},
      {"kind number", kind, "3", "expected value at line 1 column 1"},
      {"kind null", kind, "null", "expected value at line 1 column 1"},
      {"heads missing field", heads, R"({"primary_huber":[]})", "missing field `secondary_huber` at line 1 column 20"},
      {"heads of another kind", heads, "1",
       "invalid type: integer `1`, expected struct JointMarketHeads at line 1 column 1"},
      {"calibration two numbers", calibration, R"({"market":[1,2]})",
       "invalid length 2, expected an array of length 3 at line 1 column 15"},
      {"calibration short array", calibration, R"([null,null])",
       "invalid length 2, expected struct ExpertShiftCalibration with 3 elements at line 1 column 11"},
      {"calibration null member number", calibration, R"({"no_shift":[1,null,3]})",
       "invalid type: null, expected f64 at line 1 column 19"},
      {"shift unknown", shift, R"("markets")",
       "unknown variant `markets`, expected one of `market`, `local_or_mix`, `no_shift` at line 1 column 9"},
      {"label fractional timestamp", event_label, R"({"lane_id":"x","timestamp":1.0})",
       "invalid type: floating point `1.0`, expected i64 at line 1 column 30"},
      {"label repeated lane id", event_label, R"({"lane_id":"x","lane_id":"x"})",
       "duplicate field `lane_id` at line 1 column 24"},
      {"label three values", event_label, R"(["x",1,"market"])",
       "invalid length 3, expected struct ExpertEventLabel with 4 elements at line 1 column 16"},
      {"label of another kind", event_label, R"("x")",
       "invalid type: string \"x\", expected struct ExpertEventLabel at line 1 column 3"},
  };
  for (const RecordCase& c : cases) EXPECT_EQ(c.read(c.text), c.expected) << c.name;
}

TEST(MarketRecordJson, NonFiniteNumbersAreWrittenAsNullAndNotReadBack) {
  MarketRelationship r{"a", "b", nan, {1.0, -std::numeric_limits<double>::infinity()}, {MarketRelationshipKind::Expert}};
  std::string text;
  write_market_relationship_json(r, text);
  EXPECT_EQ(text, R"({"source_lane_id":"a","target_lane_id":"b","weight":null,"periodic_weights":[1.0,null],)"
                  R"("kinds":["expert"]})");
  EXPECT_EQ(relationship(text), "invalid type: null, expected f64 at line 1 column 56");
}

TEST(MarketRecordJson, NamedReadersLeaveTheReaderAfterTheValue) {
  json::Reader reader(R"( [ {"lane_id":"a","timestamp":3,"shift":"market","version":"1"} , "no_shift" ] )");
  std::vector<std::string> seen;
  reader.read_array("a sequence", [&] {
    bool first = true;
    ASSERT_TRUE(reader.next_element(first));
    seen.push_back(read_expert_event_label_json(reader).lane_id);
    ASSERT_TRUE(reader.next_element(first));
    seen.push_back(read_expert_shift_kind_json(reader) == ExpertShiftKind::NoShift ? "no_shift" : "?");
    EXPECT_FALSE(reader.next_element(first));
  });
  reader.finish();
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "no_shift"}));
}

}  // namespace
}  // namespace vantrel::geo_st

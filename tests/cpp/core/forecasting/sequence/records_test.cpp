#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/forecasting_support.hpp"
#include "vantrel/forecasting/sequence/records.hpp"
#include "vantrel/forecasting/sequence/sequence_json.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;
using testing::kNaN;
using testing::kInf;

SequenceRow known(std::string id, double position, double target) {
  SequenceRow row;
  row.row_id = std::move(id);
  row.position = position;
  row.target = target;
  return row;
}

SequenceRow unknown(std::string id, double position) {
  SequenceRow row;
  row.row_id = std::move(id);
  row.position = position;
  return row;
}

TEST(SequenceRecordsTest, SeriesValidationInCheckOrder) {
  EXPECT_EQ(validate_sequence_series({"s", {known("a", 0, 1), unknown("b", 1)}}), 1u);
  EXPECT_EQ(sequence_prediction_row_ids({"s", {known("a", 0, 1), known("b", 1, 2), unknown("c", 2), unknown("d", 3)}}),
            (std::vector<std::string>{"c", "d"}));
  // Row ids differing by a trailing blank are different ids.
  EXPECT_EQ(validate_sequence_series({"s", {known("a", 0, 1), unknown("a ", 1)}}), 1u);

  SequenceRow nan_axis = unknown("b", 1);
  nan_axis.reference_axis = kNaN;
  SequenceRow inf_rate = unknown("b", 1);
  inf_rate.auxiliary_rate = kInf;
  SequenceRow bad_signal = unknown("b", 1);
  bad_signal.reference_signal = kNaN;
  bad_signal.reference_axis = kNaN;  // the axis is checked first
  struct Case {
    SequenceSeries series;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"  ", {known("a", 0, 1), unknown("b", 1)}}, "sequence series_id must be non-empty"},
      {{"s", {known("a", 0, 1)}}, "sequence series requires at least two rows"},
      {{"s", {known("a", 0, 1), unknown("\t", 1)}}, "sequence row_id must be non-empty"},
      {{"s", {known("a", 0, 1), unknown("a", 1)}}, "duplicate sequence row_id 'a'"},
      {{"s", {known("a", 0, 1), unknown("b", 0)}}, "sequence positions must be finite and strictly ordered"},
      {{"s", {known("a", -kInf, 1), unknown("b", 0)}}, "sequence positions must be finite and strictly ordered"},
      {{"s", {known("a", 0, kNaN), unknown("b", 1)}}, "sequence targets must be finite when provided"},
      {{"s", {known("a", 0, 1), nan_axis}}, "sequence reference axes must be finite when provided"},
      {{"s", {known("a", 0, 1), bad_signal}}, "sequence reference axes must be finite when provided"},
      {{"s", {known("a", 0, 1), inf_rate}}, "sequence auxiliary rates must be finite when provided"},
      {{"s", {unknown("a", 0), known("b", 1, 1)}},
       "target leakage: prediction rows must not contain targets after the known prefix"},
      {{"s", {unknown("a", 0), unknown("b", 1)}}, "known prefix must be nonempty"},
      {{"s", {known("a", 0, 1), known("b", 1, 2)}}, "prediction suffix must be nonempty"},
  };
  for (const Case& c : cases) EXPECT_EQ(invalid_input_message([&] { validate_sequence_series(c.series); }), c.message);

  EXPECT_EQ(invalid_input_message([] { sequence_validate({}); }), "sequence frame requires at least one series");
  const SequenceSeries good{"s", {known("a", 0, 1), unknown("b", 1)}};
  EXPECT_EQ(invalid_input_message([&] { sequence_validate({{good, good}}); }), "duplicate sequence series_id 's'");
}

TEST(SequenceRecordsTest, ReferenceSignalReadings) {
  const ReferenceSignal reference{{0, 2}, {10, 20}};
  EXPECT_EQ(reference_signal_at(reference, -1), 10.0);
  EXPECT_EQ(reference_signal_at(reference, 1), 15.0);
  EXPECT_EQ(reference_signal_at(reference, 3), 20.0);
  for (const double x : {0.0, 1.0, 2.0}) EXPECT_EQ(reference_signal_slope(reference, x), 5.0);
  EXPECT_EQ(reference_signal_slope(reference, -1), 0.0);
  EXPECT_EQ(reference_signal_slope(reference, 3), 0.0);
  // At an inner point the segment to its left.
  const ReferenceSignal bent{{0, 1, 2}, {0, 1, 5}};
  EXPECT_EQ(reference_signal_slope(bent, 1.0), 1.0);
  EXPECT_EQ(reference_signal_slope(bent, 1.5), 4.0);

  const ReferenceSignal odd{{0, 1, 2}, {1, 3, 5}};
  EXPECT_EQ(initial_sequence_axis(known("a", 0, 2), odd).axis, 0.0);  // tie between 1 and 3
  EXPECT_TRUE(initial_sequence_axis(known("a", 0, 2), odd).inferred);
  SequenceRow placed = known("a", 0, 2);
  placed.reference_axis = 1.5;
  EXPECT_FALSE(initial_sequence_axis(placed, odd).inferred);
  EXPECT_EQ(initial_sequence_axis(placed, odd).axis, 1.5);

  EXPECT_EQ(invalid_input_message([] { validate_reference_signal({{0}, {1}}); }),
            "reference signal requires matching axis/signal arrays with at least two points");
  EXPECT_EQ(invalid_input_message([] { validate_reference_signal({{0, 1}, {1}}); }),
            "reference signal requires matching axis/signal arrays with at least two points");
  EXPECT_EQ(invalid_input_message([] { validate_reference_signal({{0, 1, 1}, {1, 2, 3}}); }),
            "reference axis must be strictly monotonic and deduplicated");
  EXPECT_EQ(invalid_input_message([] { validate_reference_signal({{2, 1}, {kNaN, 2}}); }),
            "reference axis and signal values must be finite");
}

TEST(SequenceRecordsTest, ConfigurationChecks) {
  const auto state_space = [](auto change) {
    SequenceStateSpaceConfig config;
    change(config);
    return invalid_input_message([&] { validate_state_space_config(config); });
  };
  EXPECT_EQ(state_space([](auto&) {}), "<no error>");
  EXPECT_EQ(state_space([](auto& c) { c.initial_axis_variance = 0; }), "initial_axis_variance must be finite and positive");
  EXPECT_EQ(state_space([](auto& c) { c.rate_process_variance = -1; }), "rate_process_variance must be finite and non-negative");
  EXPECT_EQ(state_space([](auto& c) { c.axis_process_variance = -0.0; }), "<no error>");
  EXPECT_EQ(state_space([](auto& c) { c.initial_rate_variance = 5e-324; }), "<no error>");
  EXPECT_EQ(state_space([](auto& c) { c.rate_observation_variance = 0.0; }),
            "rate_observation_variance must be finite and positive");
  EXPECT_EQ(state_space([](auto& c) { c.sigma_point_beta = 0; }), "sigma_point_beta must be finite and positive");
  EXPECT_EQ(state_space([](auto& c) { c.sigma_point_kappa = kNaN; }), "sigma_point_kappa must be finite");
  EXPECT_EQ(state_space([](auto& c) { c.sigma_point_kappa = -2; }),
            "sigma-point scale alpha^2 * (state_dimension + kappa) must be finite and positive");

  const auto path = [](auto change) {
    ReferencePathConfig config;
    change(config);
    return invalid_input_message([&] { validate_reference_path_config(config); });
  };
  EXPECT_EQ(path([](auto&) {}), "<no error>");
  EXPECT_EQ(path([](auto& c) { c.student_t_df = kInf; }), "student_t_df must be finite and positive");
  EXPECT_EQ(path([](auto& c) { c.start_penalty = -1; }), "start_penalty must be finite and non-negative");
  EXPECT_EQ(path([](auto& c) { c.start_axis = kNaN; }), "start_axis must be finite when provided");
}

TEST(SequenceRecordsTest, JsonForms) {
  const SequenceSeries series = json::from_text<SequenceSeries>(
      R"({"series_id":"s","rows":[{"row_id":"a","position":0,"target":1.5,"extra":true},
                                   {"row_id":"b","position":1,"target":null}]})");
  ASSERT_EQ(series.rows.size(), 2u);
  EXPECT_EQ(series.rows[0].target, 1.5);
  EXPECT_FALSE(series.rows[1].target.has_value());
  const auto json_message = [](auto read) {
    try {
      read();
    } catch (const json::JsonError& error) {
      return std::string(error.what());
    }
    return std::string("<no error>");
  };
  EXPECT_NE(json_message([] { json::from_text<SequenceRow>(R"({"position":1})"); }).find("missing field `row_id`"),
            std::string::npos);
  EXPECT_NE(json_message([] { json::from_text<SequenceFrame>(R"({"series":[1]})"); }).find("struct SequenceSeries"), std::string::npos);
  EXPECT_NE(json_message([] { json::from_text<ReferenceSignal>(R"({"axis":[],"axis":[],"signal":[]})"); })
                .find("duplicate field `axis`"),
            std::string::npos);

  SequenceStateSpacePoint point;
  point.row_id = "a";
  point.predicted_signal = kNaN;
  point.covariance = {{{1, 2}, {3, 4}}};
  EXPECT_EQ(json::to_string(point),
            R"({"row_id":"a","position":0.0,"observed":null,"predicted_axis":0.0,"predicted_rate":0.0,)"
            R"("predicted_signal":null,"covariance":[[1.0,2.0],[3.0,4.0]],"innovation":null,"innovation_variance":null})");
}

TEST(SequenceRecordsTest, ConfigurationArrayFormsFollowTheKeyOrder) {
  // start_axis comes before start_penalty, although the struct holds them the other way round.
  const auto path = json::from_text<ReferencePathConfig>("[0.5, 3, 0.1, 0.2, 1.5, 7]");
  EXPECT_EQ(path.start_axis, 1.5);
  EXPECT_EQ(path.start_penalty, 7.0);
  EXPECT_EQ(json::from_text<ReferencePathConfig>("[1, 4, 0.01, 0, null, 0]"), ReferencePathConfig{});
  EXPECT_EQ(json::to_string(ReferencePathConfig{}),
            R"({"emission_scale":1.0,"student_t_df":4.0,"transition_penalty":0.01,"smoothness_penalty":0.0,)"
            R"("start_axis":null,"start_penalty":0.0})");
  EXPECT_EQ(json::from_text<SequenceStateSpaceConfig>("[1, 1, 0.001, 0.001, 0.01, null, 0.001, 2, 0]"),
            SequenceStateSpaceConfig{});
}

}  // namespace
}  // namespace vantrel::forecasting

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/json/codec.hpp"
#include "vantrel/neural/deep/choice_set.hpp"
#include "vantrel/neural/deep/decisions.hpp"

namespace vantrel::neural {
namespace {

using testing::error_of;

json::Value report_of(const std::string& candidates, double temperature = 1.0,
                      std::optional<std::string_view> monotone = std::nullopt) {
  return json::from_text<json::Value>(
      choice_set_transformer_report(read_decision_candidates_json(candidates), temperature, monotone, "cpu"));
}

TEST(ChoiceSetTest, ChecksInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::tuple<std::string, double, std::optional<std::string_view>, std::string>> cases{
      {"[]", 0.0, std::nullopt, "choice-set candidates cannot be empty"},
      {R"([{}])", 0.0, std::nullopt, "temperature must be finite and positive"},
      {R"([{}])", -1.0, std::nullopt, "temperature must be finite and positive"},
      {R"([{}])", nan, std::nullopt, "temperature must be finite and positive"},
      {R"([{"decision_id":"d","candidate_id":"c","candidate_value":1},{"candidate_id":"c"}])", 1.0, std::nullopt,
       "decision_id must be a string"},
      {R"([{"decision_id":"d","candidate_value":1}])", 1.0, std::nullopt, "candidate_id must be a string"},
      {R"([{"decision_id":"d","candidate_id":"c","candidate_value":"1"}])", 1.0, std::nullopt, "candidate_value is required"},
      // A bad list in the first candidate, a missing value in the last: the value is reported.
      {R"([{"decision_id":"d","candidate_id":"c","candidate_value":1,"candidate_features":3},)"
       R"({"decision_id":"d","candidate_id":"e"}])",
       1.0, std::nullopt, "candidate_value is required"},
      // Decision "a" is scored first although listed second.
      {R"([{"decision_id":"b","candidate_id":"c","candidate_value":1,"context_features":null},)"
       R"({"decision_id":"a","candidate_id":"c","candidate_value":1,"candidate_features":["1"]}])",
       1.0, std::nullopt, "candidate_features must contain finite numbers"},
      {R"([{"decision_id":"a","candidate_id":"c","candidate_value":1},)"
       R"({"decision_id":"b","candidate_id":"c","candidate_value":1,"entity_or_pair_embeddings":[[1]]}])",
       1.0, "up", "unsupported monotone mode up"},
      {R"([{"decision_id":"a","candidate_id":"c","candidate_value":1,"candidate_features":"x","context_features":1}])",
       1.0, "up", "candidate_features must be an array"},
  };
  for (const auto& [candidates, temperature, monotone, message] : cases) {
    EXPECT_EQ(error_of([&] { report_of(candidates, temperature, monotone); }), "invalid argument: " + message) << candidates;
  }
  EXPECT_EQ(error_of([] {
              choice_set_transformer_report(read_decision_candidates_json(R"([{"decision_id":"d","candidate_id":"c","candidate_value":1}])"),
                                            1.0, std::nullopt, "quantum");
            }),
            "invalid argument: unknown compute backend \"quantum\"; expected auto, cpu, cuda, directml, rocm (or hip), "
            "metal, or webgpu");
}

TEST(ChoiceSetTest, EqualUtilitiesAndSingleCandidates) {
  const json::Value r = report_of(
      R"([{"decision_id":"x","candidate_id":"b","candidate_value":1,"chosen":true},)"
      R"({"decision_id":"x","candidate_id":"a","candidate_value":1},)"
      R"({"decision_id":"w","candidate_id":"only","candidate_value":2,"chosen":true}])");
  const auto& predictions = r.find("predictions")->as_array();
  ASSERT_EQ(predictions.size(), 3u);
  EXPECT_EQ(predictions[0].find("decision_id")->as_string(), "w");
  EXPECT_EQ(predictions[0].find("choice_probability")->as_number(), 1.0);
  EXPECT_EQ(predictions[1].find("choice_probability")->as_number(), 0.5);
  EXPECT_EQ(predictions[2].find("choice_probability")->as_number(), 0.5);
  EXPECT_TRUE(predictions[1].find("nested_probability")->is_null());
  const auto& best = r.find("counterfactual_best")->as_array();
  EXPECT_EQ(best[1].find("candidate_id")->as_string(), "a");
  // The benchmark sums -ln(p) of the choices against -ln(1/m): 0 + ln 2 each.
  const auto& benchmark = r.find("benchmark")->as_object();
  EXPECT_NEAR(benchmark.at("choice_set_log_loss").as_number(), std::log(2.0), 1e-7);
  EXPECT_NEAR(benchmark.at("independent_response_log_loss").as_number(), std::log(2.0), 1e-15);
  EXPECT_EQ(r.find("calibration")->as_object().size(), 2u);

  // Only single-candidate decisions chosen: no benchmark, a calibration all the same.
  const json::Value single = report_of(R"([{"decision_id":"w","candidate_id":"only","candidate_value":2,"chosen":true}])");
  EXPECT_TRUE(single.find("benchmark")->as_object().empty());
  EXPECT_EQ(single.find("calibration")->as_object().at("brier").as_number(), 0.0);
  // "chosen" counts only as the JSON value true.
  const json::Value unmarked = report_of(
      R"([{"decision_id":"w","candidate_id":"a","candidate_value":2,"chosen":1},)"
      R"({"decision_id":"w","candidate_id":"b","candidate_value":2,"chosen":"true"}])");
  EXPECT_TRUE(unmarked.find("benchmark")->as_object().empty());
  EXPECT_TRUE(unmarked.find("calibration")->as_object().empty());
}

TEST(ChoiceSetTest, ProbabilitiesAndFiguresAgainstAnIndependentComputation) {
  const std::string candidates =
      R"([{"decision_id":"d1","candidate_id":"a","candidate_value":2,"utility":1.0,"nest_id":"n"},)"
      R"({"decision_id":"d1","candidate_id":"b","candidate_value":1,"utility":0.2,"response_probability":0.5,"nest_id":"n","chosen":true},)"
      R"({"decision_id":"d1","candidate_id":"c","candidate_value":4,"utility":-0.7,"nest_id":"m"},)"
      R"({"decision_id":"d2","candidate_id":"x","candidate_value":1,"expected_utility":3.0,"chosen":true},)"
      R"({"decision_id":"d2","candidate_id":"y","candidate_value":1,"score":2.5,"nest_id":7}])";
  const double temperature = 0.5;
  const json::Value r = report_of(candidates, temperature, "increasing");
  // Utilities with the monotone term, pulled 15 % from the decision mean.
  std::vector<std::vector<double>> u{{1.0 + 0.05 * 2, (0.2 + 0.5 * 1) + 0.05 * 1, -0.7 + 0.05 * 4},
                                     {3.0 + 0.05, 2.5 + 0.05}};
  std::vector<double> p, y{0, 1, 0, 1, 0};
  for (auto& group : u) {
    double mean = 0;
    for (double v : group) mean += v;
    mean /= group.size();
    for (double& v : group) v = v + 0.15 * (v - mean);
    double total = 0;
    for (double v : group) total += std::exp(v / temperature);
    for (double v : group) p.push_back(std::exp(v / temperature) / total);
  }
  const auto& predictions = r.find("predictions")->as_array();
  double brier = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_NEAR(predictions[i].find("choice_probability")->as_number(), p[i], 1e-6);
    brier += (p[i] - y[i]) * (p[i] - y[i]);
  }
  EXPECT_NEAR(predictions[0].find("utility")->as_number(), u[0][0], 1e-15);
  // Nest n holds a and b: their nested probabilities sum to 1; c is alone in m; y's nest is no text.
  const double na = predictions[0].find("nested_probability")->as_number();
  const double nb = predictions[1].find("nested_probability")->as_number();
  EXPECT_NEAR(na + nb, 1.0, 1e-15);
  EXPECT_NEAR(na, std::exp(u[0][0]) / (std::exp(u[0][0]) + std::exp(u[0][1])), 1e-15);
  EXPECT_EQ(predictions[2].find("nested_probability")->as_number(), 1.0);
  EXPECT_TRUE(predictions[4].find("nested_probability")->is_null());
  const auto& calibration = r.find("calibration")->as_object();
  EXPECT_NEAR(calibration.at("brier").as_number(), brier / 5, 1e-6);
  EXPECT_NEAR(calibration.at("ece").as_number(),
              expected_calibration_error(std::vector<double>(p.begin(), p.end()), y), 1e-6);
  EXPECT_EQ(r.find("metadata")->as_object().at("temperature").as_string(), "0.5");
  EXPECT_EQ(r.find("counterfactual_best")->as_array()[1].find("candidate_id")->as_string(), "x");
}

TEST(ChoiceSetTest, NestsOfLargeUtilitiesStayNumbers) {
  const json::Value r = report_of(
      R"([{"decision_id":"d","candidate_id":"a","candidate_value":0,"utility":800,"nest_id":"n"},)"
      R"({"decision_id":"d","candidate_id":"b","candidate_value":0,"utility":801,"nest_id":"n"}])",
      1000.0);
  const auto& predictions = r.find("predictions")->as_array();
  const double a = predictions[0].find("nested_probability")->as_number();
  const double b = predictions[1].find("nested_probability")->as_number();
  EXPECT_NEAR(a + b, 1.0, 1e-15);
  EXPECT_GT(b, a);
}

TEST(ChoiceSetTest, CalibrationErrorAndTemperatureText) {
  // Bins [0, 0.2), ..., [0.8, 1]; 1 falls in the last bin, 1.5 in none but counts in n.
  const std::vector<double> p{0.1, 0.15, 0.5, 1.0, 1.5}, y{0, 1, 1, 1, 0};
  const double expected = std::abs(0.125 - 0.5) * (2.0 / 5) + std::abs(0.5 - 1.0) * (1.0 / 5) + std::abs(1.0 - 1.0) * (1.0 / 5);
  EXPECT_DOUBLE_EQ(expected_calibration_error(p, y), expected);
  const std::vector<std::pair<double, std::string>> texts{
      {1.0, "1"}, {0.5, "0.5"}, {1e22, "10000000000000000000000"}, {2.5e-7, "0.00000025"}, {123.456, "123.456"}, {0.1, "0.1"}};
  for (const auto& [value, text] : texts) EXPECT_EQ(plain_shortest_decimal(value), text);
}

}  // namespace
}  // namespace vantrel::neural

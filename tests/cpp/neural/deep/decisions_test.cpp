#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/json/codec.hpp"
#include "vantrel/json/error.hpp"
#include "vantrel/neural/deep/decisions.hpp"

namespace vantrel::neural {
namespace {

using testing::error_of;

json::Value parse(std::string_view text) { return json::from_text<json::Value>(text); }

TEST(DecisionCandidatesTest, ObjectivesReadTheirKeysInTurn) {
  const json::Value full = parse(
      R"({"risk_score":"high","tail_risk":0.4,"expected_utility":2,"utility":9,"calibrated_probability":0.5,)"
      R"("candidate_value":4,"score":7})");
  const double rho = 2.0, risk = 0.4;
  const std::vector<std::pair<std::string, double>> cases{
      {"max_score", 7.0 - rho * risk},
      {"expected_value", 4.0 - rho * risk},
      {"max_expected_value", 4.0 - rho * risk},
      {"min_expected_value", -4.0 - rho * risk},
      {"risk_adjusted_utility", 2.0 - (rho + 1.0) * risk},
      {"max_response_probability", 0.5 - rho * risk},
      {"probability_weighted_value", 0.5 * 4.0 - rho * risk},
      {"anything", (2.0 + 0.5 * 4.0) - rho * risk},
  };
  for (const auto& [objective, value] : cases) EXPECT_EQ(decision_objective_value(full, objective, rho), value) << objective;
  EXPECT_EQ(decision_objective_value(parse("{}"), "max_score", 2.0), 0.0);
  EXPECT_EQ(decision_objective_value(parse("{}"), "unknown", 2.0), 0.0);
  EXPECT_EQ(decision_objective_value(parse(R"({"utility":3})"), "max_score", 0.0), 3.0);
  // The hard test reads "risk_score" only: a text there counts as +infinity.
  EXPECT_FALSE(candidate_is_feasible(full, {{"max_risk_score", 1.0}}));
  EXPECT_TRUE(candidate_is_feasible(full, {{"max_candidate_value", 4.0}, {"unknown", -1.0}}));
}

TEST(DecisionCandidatesTest, PenaltiesAndConstraints) {
  const json::Value bare = parse("{}");
  EXPECT_EQ(soft_constraint_penalty(bare, {{"soft_min_candidate_value", 5.0}}), 5000.0);
  EXPECT_EQ(soft_constraint_penalty(bare, {{"soft_max_candidate_value", 5.0}}), 0.0);
  EXPECT_FALSE(candidate_is_feasible(bare, {{"min_candidate_value", -1e308}}));
  const json::Value c = parse(R"({"risk_score":0.5,"candidate_value":3,"response_probability":0.2})");
  EXPECT_DOUBLE_EQ(soft_constraint_penalty(c, {{"soft_max_risk_score", 0.3},
                                               {"soft_max_tail_risk", 0.1},
                                               {"soft_min_response_probability", 0.5},
                                               {"soft_max_candidate_value", 10.0}}),
                   1000.0 * (((0.0 + 0.2) + 0.4) + 0.3));
  EXPECT_EQ(soft_constraint_penalty(c, {{"soft_max_risk_score", std::numeric_limits<double>::quiet_NaN()}}), 0.0);
  const std::vector<std::pair<DecisionConstraints, bool>> hard{
      {{{"max_tail_risk", 0.5}}, true},
      {{{"max_tail_risk", 0.4}}, false},
      {{{"min_candidate_value", 3.0}, {"min_response_probability", 0.2}}, true},
      {{{"min_response_probability", 0.3}}, false},
      {{{"max_candidate_value", std::numeric_limits<double>::quiet_NaN()}}, false},
  };
  for (const auto& [constraints, feasible] : hard) EXPECT_EQ(candidate_is_feasible(c, constraints), feasible);
}

TEST(DecisionCandidatesTest, RankingOrder) {
  const auto scored = [](const std::string& score, const std::string& id) {
    return parse(R"({"score":)" + score + (id.empty() ? "" : R"(,"candidate_id":")" + id + "\"") + "}");
  };
  const auto before = [](const json::Value& a, const json::Value& b) { return candidate_precedes(a, b, "max_score", 0.0, {}); };
  EXPECT_TRUE(before(scored("2", "z"), scored("1", "a")));
  EXPECT_TRUE(before(scored("1", "a10"), scored("1", "a9")));
  EXPECT_TRUE(before(scored("1", ""), scored("1", "a")));
  EXPECT_FALSE(before(scored("1", "a"), scored("1", "a")));
  EXPECT_TRUE(before(scored("0.0", "z"), scored("-0.0", "a")));
  // inf - inf is not a number: it ranks after every number, whatever its sign bit.
  const json::Value nan_score = parse(R"({"score":1e308,"risk_score":1e308})");
  const double s = decision_objective_value(nan_score, "max_score", 1e300);
  ASSERT_TRUE(std::isinf(s) || std::isnan(s));
  const json::Value positive_nan = parse(R"({"expected_utility":1e308,"utility":0,"response_probability":1e308,"candidate_value":1e308,"risk_score":1e308})");
  const double p = decision_objective_value(positive_nan, "anything", 1e300);
  ASSERT_TRUE(std::isnan(p));
  const json::Value lowest = parse(R"({"score":-1e308,"risk_score":1e308})");
  ASSERT_EQ(decision_objective_value(lowest, "anything", 1e300), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(candidate_precedes(lowest, positive_nan, "anything", 1e300, {}));
  EXPECT_FALSE(candidate_precedes(positive_nan, lowest, "anything", 1e300, {}));
  // A not-a-number with its sign bit clear (what other processors produce) ranks last as well.
  json::Object object;
  object["score"] = json::Value(std::numeric_limits<double>::quiet_NaN());
  object["candidate_id"] = json::Value("a");
  const json::Value unsigned_nan(object);
  ASSERT_FALSE(std::signbit(decision_objective_value(unsigned_nan, "max_score", 0.0)));
  const json::Value infinite = parse(R"({"score":1e308,"utility":0,"risk_score":-1e308,"candidate_id":"z"})");
  ASSERT_EQ(decision_objective_value(infinite, "max_score", 1e300), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(candidate_precedes(infinite, unsigned_nan, "max_score", 1e300, {}));
  EXPECT_FALSE(candidate_precedes(unsigned_nan, infinite, "max_score", 1e300, {}));
  EXPECT_TRUE(candidate_precedes(lowest, unsigned_nan, "max_score", 1e300, {}));
}

TEST(DecisionCandidatesTest, TextFieldsAndNumberLists) {
  EXPECT_EQ(error_of([] { read_text_field(parse(R"({"id":7})"), "id"); }), "invalid argument: id must be a string");
  EXPECT_EQ(error_of([] { read_text_field(parse("{}"), "id"); }), "invalid argument: id must be a string");
  EXPECT_EQ(read_text_field(parse(R"({"id":"x"})"), "id"), "x");
  EXPECT_EQ(read_finite_number_list(parse(R"({"k":[1,2,-3,9007199254740993]})"), "k"),
            (std::vector<double>{1.0, 2.0, -3.0, 9007199254740992.0}));
  EXPECT_TRUE(read_finite_number_list(parse("{}"), "k").empty());
  for (const char* bad : {R"({"k":null})", R"({"k":3})", R"({"k":{}})"}) {
    EXPECT_EQ(error_of([&] { read_finite_number_list(parse(bad), "k"); }), "invalid argument: k must be an array");
  }
  for (const char* bad : {R"({"k":[[1]]})", R"({"k":["1"]})", R"({"k":[1,null]})"}) {
    EXPECT_EQ(error_of([&] { read_finite_number_list(parse(bad), "k"); }), "invalid argument: k must contain finite numbers");
  }
}

TEST(DecisionCandidatesTest, CandidateUtility) {
  const json::Value c = parse(
      R"({"utility":1.5,"score":99,"response_probability":0.25,"candidate_value":3,"candidate_features":[0.3,-1.1,2.2],)"
      R"("context_features":[5],"entity_or_pair_embeddings":[0.7,0.9]})");
  double features = -0.0, context = -0.0, embeddings = -0.0;
  const std::vector<double> f{0.3, -1.1, 2.2}, e{0.7, 0.9};
  for (std::size_t k = 0; k < f.size(); ++k) features = features + (0.07 / (k + 1.0)) * f[k];
  context = context + (0.03 / 1.0) * 5.0;
  for (std::size_t k = 0; k < e.size(); ++k) embeddings = embeddings + (0.02 / (k + 1.0)) * e[k];
  const double base = (((1.5 + 0.25 * 3.0) + features) + context) + embeddings;
  EXPECT_EQ(candidate_utility(c, std::nullopt), base + 0.0);
  EXPECT_EQ(candidate_utility(c, "increasing"), base + 0.05 * 3.0);
  EXPECT_EQ(candidate_utility(c, "decreasing"), base + -0.05 * 3.0);
  EXPECT_EQ(error_of([&] { candidate_utility(c, "up"); }), "invalid argument: unsupported monotone mode up");
  // List failures come before the mode's.
  EXPECT_EQ(error_of([] { candidate_utility(parse(R"({"candidate_features":3})"), "up"); }),
            "invalid argument: candidate_features must be an array");
  // Empty sums are -0.0: a negative zero stays one.
  EXPECT_TRUE(std::signbit(candidate_utility(parse(R"({"expected_utility":-0.0,"candidate_value":-0.0})"), "increasing")));
}

TEST(ConstrainedDecisionsTest, SelectionPerDecision) {
  const auto candidates = read_decision_candidates_json(
      R"([{"decision_id":"b","candidate_id":"b1","candidate_value":1,"utility":5,"risk_score":0.9},)"
      R"({"decision_id":"b","candidate_id":"b2","candidate_value":2,"utility":3,"risk_score":0.1},)"
      R"({"decision_id":"a","candidate_id":"a1","expected_value":8,"utility":1},)"
      R"({"decision_id":"a","utility":0.5}])");
  const auto rows = select_constrained_decisions(candidates, "risk_adjusted_utility", {{"max_risk_score", 0.5}}, "best", 0.0);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (ConstrainedDecision{"a", "a1", 0.0, 1.0, "fallback:best"}));
  EXPECT_EQ(rows[1], (ConstrainedDecision{"b", "b2", 2.0, 3.0 - 0.1, "constraints_satisfied"}));
  EXPECT_EQ(write_deep_decision_rows_json(rows),
            R"([{"decision_id":"a","candidate_id":"a1","candidate_value":0.0,"score":1.0,"reason_code":"fallback:best"},)"
            R"({"decision_id":"b","candidate_id":"b2","candidate_value":2.0,"score":2.9,"reason_code":"constraints_satisfied"}])");
  EXPECT_EQ(error_of([&] { select_constrained_decisions(candidates, "x", {{"max_risk_score", 0.5}}, "raise", 0.0); }),
            "invalid argument: no feasible candidates for decision a");
  EXPECT_TRUE(select_constrained_decisions({}, "x", {}, "raise", 0.0).empty());
  EXPECT_EQ(select_constrained_decisions(candidates, "x", {}, "", -0.0)[1].reason_code, "constraints_satisfied");
  // The empty fallback text is a fallback too.
  EXPECT_EQ(select_constrained_decisions(candidates, "risk_adjusted_utility", {{"max_risk_score", 0.5}}, "", 0.0)[0].reason_code,
            "fallback:");
}

TEST(ConstrainedDecisionsTest, ChecksInOrder) {
  const auto valid = read_decision_candidates_json(R"([{"decision_id":"d","candidate_id":"c"}])");
  for (const double rho : {-1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(error_of([&] { select_constrained_decisions(read_decision_candidates_json(R"([{}])"), "x", {}, "raise", rho); }),
              "invalid argument: risk_aversion must be a nonnegative finite value");
  }
  EXPECT_EQ(error_of([] { select_constrained_decisions(read_decision_candidates_json(R"([{"decision_id":"d"},{"decision_id":1}])"), "x", {}, "raise", 0.0); }),
            "invalid argument: decision_id must be a string");
  EXPECT_EQ(error_of([] { select_constrained_decisions(read_decision_candidates_json(R"([{"decision_id":"d","utility":2},{"decision_id":"d","candidate_id":"c"}])"), "x", {}, "raise", 0.0); }),
            "invalid argument: candidate_id must be a string");
  // A candidate without an id that is never chosen is fine.
  EXPECT_EQ(select_constrained_decisions(read_decision_candidates_json(R"([{"decision_id":"d"},{"decision_id":"d","candidate_id":"c","utility":1}])"), "x", {}, "raise", 0.0)[0].candidate_id,
            "c");
  const auto message_of = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const json::JsonError& error) {
      return error.message();
    }
    return std::string("<no error>");
  };
  EXPECT_EQ(message_of([] { read_decision_candidates_json("[{},3]"); }), "invalid type: integer `3`, expected a map");
  EXPECT_EQ(message_of([] { read_decision_constraints_json(R"({"max_risk_score":"1"})"); }),
            "invalid type: string \"1\", expected f64");
  EXPECT_EQ(read_decision_constraints_json(R"({"b":1,"a":2,"b":3})"), (DecisionConstraints{{"a", 2.0}, {"b", 3.0}}));
}

}  // namespace
}  // namespace vantrel::neural

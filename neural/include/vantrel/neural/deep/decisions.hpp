#pragma once

// Decision candidates as loosely keyed JSON objects: how a quantity is read from them (the keys
// tried in turn), a candidate's objective value, the penalties of soft constraints, the test of
// hard ones, the order candidates rank in, and the utility of a choice-set candidate. On these,
// constrained decision selection picks one candidate per decision.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/json/value.hpp"

namespace vantrel::neural {

// Constraint name -> threshold, visited in ascending byte order of the names.
using DecisionConstraints = std::map<std::string, double>;

// The key's value when it is a JSON string, else "{key} must be a string".
std::string read_text_field(const json::Value& candidate, std::string_view key);

// Absent: empty; an array of finite numbers: their values; else "{key} must be an array" or
// "{key} must contain finite numbers".
std::vector<double> read_finite_number_list(const json::Value& candidate, std::string_view key);

// The value to maximise under a named objective (unknown names take the default objective).
double decision_objective_value(const json::Value& candidate, std::string_view objective, double risk_aversion);

// 1000 times the summed violations of the soft constraints.
double soft_constraint_penalty(const json::Value& candidate, const DecisionConstraints& constraints);

// Whether every hard constraint holds.
bool candidate_is_feasible(const json::Value& candidate, const DecisionConstraints& constraints);

// Whether `a` ranks before `b`: the higher score (objective minus penalty) first, +0 before -0,
// a not-a-number score after every number; equal scores by "candidate_id" in byte order.
bool candidate_precedes(const json::Value& a, const json::Value& b, std::string_view objective, double risk_aversion,
                        const DecisionConstraints& constraints);

// The choice-set utility: base utility, response probability times value, position-weighted sums
// of the three feature lists, and the monotone term of the mode (none, "increasing" or
// "decreasing").
double candidate_utility(const json::Value& candidate, std::optional<std::string_view> monotone);

struct ConstrainedDecision {
  std::string decision_id;
  std::string candidate_id;
  double candidate_value = 0.0;
  double score = 0.0;
  std::string reason_code;  // "constraints_satisfied" or "fallback:{fallback}"

  friend bool operator==(const ConstrainedDecision&, const ConstrainedDecision&) = default;
};

// One choice per decision, in ascending byte order of decision_id: the best feasible candidate,
// or, when none is feasible, the best of all unless `fallback` is "raise".
std::vector<ConstrainedDecision> select_constrained_decisions(const std::vector<json::Value>& candidates,
                                                              std::string_view objective,
                                                              const DecisionConstraints& constraints,
                                                              std::string_view fallback, double risk_aversion);

std::string write_deep_decision_rows_json(const std::vector<ConstrainedDecision>& rows);

// Candidates and constraints as the module functions take them: a JSON array of objects and one
// JSON object of numbers; the readers throw json::JsonError.
std::vector<json::Value> read_decision_candidates_json(std::string_view text);
DecisionConstraints read_decision_constraints_json(std::string_view text);

}  // namespace vantrel::neural

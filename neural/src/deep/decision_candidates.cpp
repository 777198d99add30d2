// Reading decision candidates: every quantity from the first of its keys that holds a number,
// every missing or ill-typed value replaced by its documented default.
#include <cmath>
#include <initializer_list>
#include <limits>

#include "vantrel/neural/deep/decisions.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

namespace {

std::optional<double> number_at(const json::Value& candidate, std::string_view key) {
  const json::Value* v = candidate.find(key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->as_number();
}

double first_number(const json::Value& candidate, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    if (const auto x = number_at(candidate, key)) return *x;
  }
  return 0.0;
}

double violation(double excess) { return excess > 0.0 ? excess : 0.0; }  // not a number counts 0

std::string ranking_id(const json::Value& candidate) {
  const json::Value* v = candidate.find("candidate_id");
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// A higher score first; +0 before -0; a not-a-number score after every number, whatever its sign.
bool scores_higher(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  if (a != b) return a > b;
  return !std::signbit(a) && std::signbit(b);
}

// Sum of (weight / position) x over a list, from -0.0 so that an empty list adds nothing.
double position_weighted(const std::vector<double>& values, double weight) {
  double sum = -0.0;
  for (std::size_t k = 0; k < values.size(); ++k) sum = sum + (weight / static_cast<double>(k + 1)) * values[k];
  return sum;
}

}  // namespace

std::string read_text_field(const json::Value& candidate, std::string_view key) {
  const json::Value* v = candidate.find(key);
  if (v == nullptr || !v->is_string()) throw_invalid_argument(std::string(key) + " must be a string");
  return v->as_string();
}

std::vector<double> read_finite_number_list(const json::Value& candidate, std::string_view key) {
  const json::Value* v = candidate.find(key);
  if (v == nullptr) return {};
  if (!v->is_array()) throw_invalid_argument(std::string(key) + " must be an array");
  std::vector<double> out;
  out.reserve(v->as_array().size());
  for (const json::Value& element : v->as_array()) {
    if (!element.is_number() || !std::isfinite(element.as_number())) {
      throw_invalid_argument(std::string(key) + " must contain finite numbers");
    }
    out.push_back(element.as_number());
  }
  return out;
}

double decision_objective_value(const json::Value& candidate, std::string_view objective, double risk_aversion) {
  const double risk = first_number(candidate, {"risk_score", "tail_risk"});
  const double utility = first_number(candidate, {"expected_utility", "utility"});
  const double probability = first_number(candidate, {"response_probability", "calibrated_probability"});
  const double value = first_number(candidate, {"expected_value", "candidate_value"});
  const double penalty = risk_aversion * risk;
  if (objective == "max_score") return number_at(candidate, "score").value_or(utility) - penalty;
  if (objective == "expected_value" || objective == "max_expected_value") return value - penalty;
  if (objective == "min_expected_value") return -value - penalty;
  if (objective == "risk_adjusted_utility") return utility - (risk_aversion + 1.0) * risk;
  if (objective == "max_response_probability") return probability - penalty;
  if (objective == "probability_weighted_value") return probability * value - penalty;
  return (utility + probability * value) - penalty;
}

double soft_constraint_penalty(const json::Value& candidate, const DecisionConstraints& constraints) {
  double total = 0.0;
  for (const auto& [name, t] : constraints) {
    double v = 0.0;
    if (name == "soft_max_tail_risk" || name == "soft_max_risk_score") {
      if (const auto x = number_at(candidate, "risk_score")) v = violation(*x - t);
    } else if (name == "soft_max_candidate_value") {
      if (const auto x = number_at(candidate, "candidate_value")) v = violation(*x - t);
    } else if (name == "soft_min_candidate_value") {
      v = violation(t - number_at(candidate, "candidate_value").value_or(0.0));
    } else if (name == "soft_min_response_probability") {
      v = violation(t - number_at(candidate, "response_probability").value_or(0.0));
    } else {
      continue;
    }
    total = total + v;
  }
  return 1000.0 * total;
}

bool candidate_is_feasible(const json::Value& candidate, const DecisionConstraints& constraints) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  for (const auto& [name, t] : constraints) {
    if (name == "max_tail_risk" || name == "max_risk_score") {
      if (!(number_at(candidate, "risk_score").value_or(inf) <= t)) return false;
    } else if (name == "max_candidate_value") {
      if (!(number_at(candidate, "candidate_value").value_or(inf) <= t)) return false;
    } else if (name == "min_candidate_value") {
      if (!(number_at(candidate, "candidate_value").value_or(-inf) >= t)) return false;
    } else if (name == "min_response_probability") {
      if (!(number_at(candidate, "response_probability").value_or(-inf) >= t)) return false;
    }
  }
  return true;
}

bool candidate_precedes(const json::Value& a, const json::Value& b, std::string_view objective, double risk_aversion,
                        const DecisionConstraints& constraints) {
  const double sa = decision_objective_value(a, objective, risk_aversion) - soft_constraint_penalty(a, constraints);
  const double sb = decision_objective_value(b, objective, risk_aversion) - soft_constraint_penalty(b, constraints);
  if (scores_higher(sa, sb)) return true;
  if (scores_higher(sb, sa)) return false;
  return ranking_id(a) < ranking_id(b);
}

double candidate_utility(const json::Value& candidate, std::optional<std::string_view> monotone) {
  const double value = number_at(candidate, "candidate_value").value_or(0.0);
  const double base = first_number(candidate, {"expected_utility", "utility", "score"});
  const double probability = number_at(candidate, "response_probability").value_or(0.0);
  const std::vector<double> features = read_finite_number_list(candidate, "candidate_features");
  const std::vector<double> context = read_finite_number_list(candidate, "context_features");
  const std::vector<double> embeddings = read_finite_number_list(candidate, "entity_or_pair_embeddings");
  double trend = 0.0;
  if (monotone) {
    if (*monotone == "increasing") {
      trend = 0.05 * value;
    } else if (*monotone == "decreasing") {
      trend = -0.05 * value;
    } else {
      throw_invalid_argument("unsupported monotone mode " + std::string(*monotone));
    }
  }
  return ((((base + probability * value) + position_weighted(features, 0.07)) + position_weighted(context, 0.03)) +
          position_weighted(embeddings, 0.02)) +
         trend;
}

}  // namespace vantrel::neural

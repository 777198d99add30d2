#include <cmath>

#include "vantrel/json/codec.hpp"
#include "vantrel/json/record.hpp"
#include "vantrel/neural/deep/decisions.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

namespace js = vantrel::json;

std::vector<ConstrainedDecision> select_constrained_decisions(const std::vector<json::Value>& candidates,
                                                              std::string_view objective,
                                                              const DecisionConstraints& constraints,
                                                              std::string_view fallback, double risk_aversion) {
  if (!(std::isfinite(risk_aversion) && risk_aversion >= 0.0)) {
    throw_invalid_argument("risk_aversion must be a nonnegative finite value");
  }
  std::map<std::string, std::vector<const json::Value*>> groups;
  for (const json::Value& candidate : candidates) groups[read_text_field(candidate, "decision_id")].push_back(&candidate);

  std::vector<ConstrainedDecision> out;
  out.reserve(groups.size());
  for (const auto& [decision, group] : groups) {
    std::vector<const json::Value*> pool;
    for (const json::Value* c : group) {
      if (candidate_is_feasible(*c, constraints)) pool.push_back(c);
    }
    std::string reason = "constraints_satisfied";
    if (pool.empty()) {
      if (fallback == "raise") throw_invalid_argument("no feasible candidates for decision " + decision);
      pool = group;
      reason = "fallback:" + std::string(fallback);
    }
    // The first of a stable sort: a later candidate takes the lead only by ranking strictly before.
    const json::Value* best = pool.front();
    for (const json::Value* c : pool) {
      if (candidate_precedes(*c, *best, objective, risk_aversion, constraints)) best = c;
    }
    ConstrainedDecision row;
    row.decision_id = decision;
    row.candidate_id = read_text_field(*best, "candidate_id");
    const json::Value* value = best->find("candidate_value");
    row.candidate_value = value != nullptr && value->is_number() ? value->as_number() : 0.0;
    row.score = decision_objective_value(*best, objective, risk_aversion) - soft_constraint_penalty(*best, constraints);
    row.reason_code = std::move(reason);
    out.push_back(std::move(row));
  }
  return out;
}

namespace {

const auto& decision_record() {
  using D = ConstrainedDecision;
  static const auto d = js::record<D>("DeepDecisionRow", js::required("decision_id", &D::decision_id),
                                      js::required("candidate_id", &D::candidate_id),
                                      js::required("candidate_value", &D::candidate_value),
                                      js::required("score", &D::score), js::required("reason_code", &D::reason_code));
  return d;
}

struct DecisionCodec {
  static void read(js::Reader& r, ConstrainedDecision& out) { decision_record().read(r, out); }
  static void read_value(const js::Value& v, ConstrainedDecision& out) { decision_record().read_value(v, out); }
  static void write(js::Writer& w, const ConstrainedDecision& v) { decision_record().write(w, v); }
};

// A candidate is a JSON object; anything else is refused where it stands.
struct CandidateCodec {
  static void read(js::Reader& r, js::Value& out) {
    js::Value v = r.read_value();
    if (!v.is_object()) throw js::invalid_type(js::found_of(v), "a map");
    out = std::move(v);
  }
  static void read_value(const js::Value& v, js::Value& out) {
    if (!v.is_object()) throw js::invalid_type(js::found_of(v), "a map");
    out = v;
  }
  static void write(js::Writer& w, const js::Value& v) { w.write_value(v); }
};

}  // namespace

std::string write_deep_decision_rows_json(const std::vector<ConstrainedDecision>& rows) {
  return js::to_string<std::vector<ConstrainedDecision>, js::codec::ListOf<DecisionCodec, ConstrainedDecision>>(rows);
}

std::vector<json::Value> read_decision_candidates_json(std::string_view text) {
  return js::from_text<std::vector<js::Value>, js::codec::ListOf<CandidateCodec, js::Value>>(text);
}

DecisionConstraints read_decision_constraints_json(std::string_view text) {
  return js::from_text<DecisionConstraints>(text);
}

}  // namespace vantrel::neural

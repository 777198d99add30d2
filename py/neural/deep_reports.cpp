// Decision selection, the choice-set report, the graph neural operator and its fixed benchmark:
// JSON text in, JSON text out, nothing kept between calls. Selection and report are linear in the
// candidates and the benchmark's graph has 16 nodes, so they keep the interpreter lock; only the
// operator, whose field the caller sizes, runs without it.
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <vantrel/json/value.hpp>
#include <vantrel/neural/deep/choice_set.hpp>
#include <vantrel/neural/deep/decisions.hpp>
#include <vantrel/neural/operator/graph_operator.hpp>
#include <vantrel/neural/operator/synthetic_benchmark.hpp>

#include "neural/conversions.h"
#include "neural/neural.h"

namespace vantrel::py::neural {
namespace {

std::string constrained_decision_select(std::string candidates_json, std::string objective,
                                        std::string constraints_json, std::string fallback,
                                        std::optional<double> risk_aversion) {
  const std::vector<json::Value> candidates = engine::read_decision_candidates_json(candidates_json);
  const engine::DecisionConstraints constraints = engine::read_decision_constraints_json(constraints_json);
  return engine::write_deep_decision_rows_json(engine::select_constrained_decisions(
      candidates, objective, constraints, fallback, risk_aversion.value_or(0.0)));
}

std::string choice_set_report(std::string candidates_json, double temperature,
                              std::optional<std::string> monotone_candidate_value,
                              std::optional<std::string> backend) {
  const std::vector<json::Value> candidates = engine::read_decision_candidates_json(candidates_json);
  return engine::choice_set_transformer_report(candidates, temperature, text_view(monotone_candidate_value),
                                               text_view(backend));
}

using OperatorEdge = std::tuple<std::size_t, std::size_t, double>;  // (source, target, weight)

std::string graph_neural_operator_predict(std::string field_values_json, std::string coordinates_json,
                                          std::vector<OperatorEdge> edges, std::string exogenous_fields_json,
                                          double smoothing, double coordinate_scale,
                                          std::optional<std::string> backend) {
  const std::vector<std::vector<double>> field_values = read_number_rows(field_values_json);
  const std::vector<std::vector<double>> coordinates = read_number_rows(coordinates_json);
  const std::vector<std::vector<double>> exogenous = read_number_rows(exogenous_fields_json);
  std::vector<engine::GraphOperatorEdge> graph;
  graph.reserve(edges.size());
  for (const auto& [source, target, weight] : edges) graph.push_back(engine::GraphOperatorEdge{source, target, weight});
  return without_gil([&] {
    return engine::predict_graph_neural_operator(field_values, coordinates, graph, smoothing, coordinate_scale,
                                                 engine::FieldRows(exogenous), text_view(backend));
  });
}

std::string neural_operator_synthetic_benchmark() { return engine::run_neural_operator_synthetic_benchmark(); }

const Function<&constrained_decision_select> select_function(
    "deep_constrained_decision_select_value",
    {arg("candidates_json"), arg("objective"), arg("constraints_json"), arg("fallback"), arg("risk_aversion") = none});
const Function<&choice_set_report> choice_set_function(
    "deep_choice_set_transformer_report_value",
    {arg("candidates_json"), arg("temperature") = 1.0, arg("monotone_candidate_value") = none, arg("backend") = none});
const Function<&graph_neural_operator_predict> operator_function(
    "deep_graph_neural_operator_predict_value",
    {arg("field_values_json"), arg("coordinates_json"), arg("edges"), arg("exogenous_fields_json"), arg("smoothing"),
     arg("coordinate_scale"), arg("backend") = none});
const FunctionNoArgs<&neural_operator_synthetic_benchmark> benchmark_function(
    "deep_neural_operator_synthetic_benchmark_value");

}  // namespace

const FunctionDef& deep_constrained_decision_select_value = select_function;
const FunctionDef& deep_choice_set_transformer_report_value = choice_set_function;
const FunctionDef& deep_graph_neural_operator_predict_value = operator_function;
const FunctionDef& deep_neural_operator_synthetic_benchmark_value = benchmark_function;

}  // namespace vantrel::py::neural

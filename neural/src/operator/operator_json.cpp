// The operator's and its benchmark's JSON: compact, keys in declaration order, metadata keys
// ascending.
#include "vantrel/json/codec.hpp"
#include "vantrel/json/record.hpp"
#include "vantrel/neural/operator/graph_operator.hpp"
#include "vantrel/neural/operator/synthetic_benchmark.hpp"

namespace vantrel::neural {

namespace js = vantrel::json;

const auto& json_description(js::type_tag<GraphOperatorOutput>) {
  using O = GraphOperatorOutput;
  static const auto d = js::record<O>("GraphOperatorOutput", js::required("future_field", &O::future_field),
                                      js::required("residual_field", &O::residual_field),
                                      js::required("uncertainty_field", &O::uncertainty_field),
                                      js::required("metadata", &O::metadata));
  return d;
}

const auto& json_description(js::type_tag<OperatorBenchmarkResult>) {
  using B = OperatorBenchmarkResult;
  static const auto d = js::record<B>("OperatorBenchmarkResult", js::required("operator_rmse", &B::operator_rmse),
                                      js::required("pointwise_mlp_rmse", &B::pointwise_mlp_rmse),
                                      js::required("improvement", &B::improvement),
                                      js::required("metadata", &B::metadata));
  return d;
}

std::string write_graph_operator_output_json(const GraphOperatorOutput& output) { return js::to_string(output); }

std::string run_neural_operator_synthetic_benchmark() { return js::to_string(neural_operator_synthetic_benchmark()); }

}  // namespace vantrel::neural

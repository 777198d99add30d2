#pragma once

// A fixed, input-free self-check of the graph neural operator: a smooth field on a 16-node path
// graph, the operator's one-step-ahead field against a target built from its own formula, beside
// a pointwise baseline that repeats the last observed value.

#include <map>
#include <string>

namespace vantrel::neural {

struct OperatorBenchmarkResult {
  double operator_rmse = 0.0;
  double pointwise_mlp_rmse = 0.0;
  double improvement = 0.0;
  std::map<std::string, std::string> metadata;
};

OperatorBenchmarkResult neural_operator_synthetic_benchmark();

// The result as compact JSON text.
std::string run_neural_operator_synthetic_benchmark();

}  // namespace vantrel::neural

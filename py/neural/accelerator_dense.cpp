// The dense and pair kernels: a dense layer, squared distances, affine scores and pair scores. The
// backend is resolved for the operation with the interpreter lock held; the operation runs without
// it, on the selected backend whatever the size.
#include <optional>
#include <string>
#include <vector>

#include <vantrel/accel/operations.hpp>

#include "neural/conversions.h"
#include "neural/neural.h"

namespace vantrel::py::neural {
namespace {

using Op = accel::AcceleratorOperation;

accel::Matrix<float> dense_layer(Rows<float> features, std::vector<float> weights, std::vector<float> biases,
                                 std::optional<std::string> backend) {
  const accel::Matrix<float> rows = accelerator_table(std::move(features));
  const accel::BackendSelection selection = select_for(backend, Op::Dense);
  return accelerator_job([&] { return accel::accelerator_dense_layer(selection, rows.view(), weights, biases); });
}

accel::Matrix<float> pairwise_squared_distances(Rows<float> left, Rows<float> right,
                                                std::optional<std::string> backend) {
  const accel::Matrix<float> left_rows = accelerator_table(std::move(left));
  const accel::Matrix<float> right_rows = accelerator_table(std::move(right));
  const accel::BackendSelection selection = select_for(backend, Op::PairwiseDistance);
  return accelerator_job([&] {
    return accel::accelerator_pairwise_squared_distances(selection, left_rows.view(), right_rows.view());
  });
}

std::vector<double> affine_scores(Rows<double> features, std::vector<double> means, std::vector<double> weights,
                                  std::vector<double> intercepts, std::optional<std::string> backend) {
  const accel::Matrix<double> rows = accelerator_table(std::move(features));
  const accel::BackendSelection selection = select_for(backend, Op::Affine);
  return accelerator_job(
      [&] { return accel::accelerator_affine_scores(selection, rows.view(), means, weights, intercepts); });
}

std::vector<double> pair_sigmoid_scores(Rows<float> embeddings, std::vector<accel::NodePair> pairs,
                                        std::optional<std::string> backend) {
  const accel::Matrix<float> rows = accelerator_table(std::move(embeddings));
  const accel::BackendSelection selection = select_for(backend, Op::PairScoring);
  return accelerator_job([&] { return accel::accelerator_pair_scores(selection, rows.view(), pairs); });
}

const Function<&dense_layer> dense_layer_function(
    "accelerator_dense_layer_value", {arg("features"), arg("weights"), arg("biases"), arg("backend") = none});
const Function<&pairwise_squared_distances> distances_function(
    "accelerator_pairwise_squared_distances_value", {arg("left"), arg("right"), arg("backend") = none});
const Function<&affine_scores> affine_function(
    "accelerator_affine_scores_value",
    {arg("features"), arg("means"), arg("weights"), arg("intercepts"), arg("backend") = none});
const Function<&pair_sigmoid_scores> pair_scores_function(
    "accelerator_pair_sigmoid_scores_value", {arg("embeddings"), arg("pairs"), arg("backend") = none});

}  // namespace

const FunctionDef& accelerator_dense_layer_value = dense_layer_function;
const FunctionDef& accelerator_pairwise_squared_distances_value = distances_function;
const FunctionDef& accelerator_affine_scores_value = affine_function;
const FunctionDef& accelerator_pair_sigmoid_scores_value = pair_scores_function;

}  // namespace vantrel::py::neural

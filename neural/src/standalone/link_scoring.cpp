#include <string>

#include "numeric.hpp"
#include "vantrel/accel/error.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/neural/error.hpp"
#include "vantrel/neural/standalone/link_predictors.hpp"

namespace vantrel::neural {

void check_link_prediction_backend(const accel::BackendSelection& selection) {
  if (!accel::is_concrete_backend_name(selection.selected)) {
    throw_invalid_argument("backend " + selection.selected + " does not implement link-prediction pair scoring");
  }
}

std::vector<double> score_link_pairs(FloatMatrixView embeddings, std::span<const NodeEdge> pairs,
                                     const accel::BackendSelection& scoring) {
  const std::uint64_t width = embeddings.rows == 0 ? 0 : embeddings.cols;
  const std::uint64_t workload = detail::saturating_mul(pairs.size(), width);
  try {
    if (scoring.selected == "cpu" || workload < detail::accelerated_threshold) {
      const accel::BackendSelection cpu =
          accel::select_backend_for_operation("cpu", accel::AcceleratorOperation::PairScoring);
      return accel::accelerator_pair_scores(cpu, embeddings, pairs);
    }
    return accel::accelerator_pair_scores(scoring, embeddings, pairs);
  } catch (const accel::AcceleratorError& error) {
    if (error.message().find("pair scoring node ids must be within") != std::string::npos) {
      throw_invalid_argument("source or target node id exceeds node count");
    }
    throw NeuralError::invalid_argument(error.message());
  }
}

}  // namespace vantrel::neural

#include "vantrel/geo_st/graph_transformer/training/tape_step.hpp"

#include <algorithm>

#include "vantrel/accel/error.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/geo_st/error.hpp"
#include "vantrel/geo_st/graph_transformer/inference.hpp"

namespace vantrel::geo_st {

double accelerated_tape_step(const ScalarTape& tape, const ComputeBackendSelection& backend, std::uint64_t loss,
                             std::vector<double>& parameters, double learning_rate, double weight_decay,
                             std::vector<double>& first_moment, std::vector<double>& second_moment,
                             std::uint64_t step) {
  const ExportedScalarGraph graph = export_tape_arrays(tape);
  std::vector<float> p(parameters.begin(), parameters.end());
  std::vector<float> m(first_moment.begin(), first_moment.end());
  std::vector<float> v(second_moment.begin(), second_moment.end());
  float value = 0.0f;
  try {
    value = accel::accelerator_scalar_graph_train_step(
        backend, accel::ScalarGraphNodes{graph.initial_values, graph.opcodes, graph.left, graph.right},
        graph.parameter_ids, loss, p, m, v, static_cast<float>(learning_rate), static_cast<float>(weight_decay), step);
  } catch (const accel::AcceleratorError& error) {
    throw GeoStError::invalid_backend(error.message());
  }
  std::copy(p.begin(), p.end(), parameters.begin());
  std::copy(m.begin(), m.end(), first_moment.begin());
  std::copy(v.begin(), v.end(), second_moment.begin());
  return static_cast<double>(value);
}

}  // namespace vantrel::geo_st

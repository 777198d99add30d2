#pragma once

// The trainer's readout step: the ridge normal equations of the group residuals on the group
// vectors, and their solve.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/accel/backend.hpp"

namespace vantrel::neural {

// A = sum over groups of w * v * v^T + 0.01 I and c = sum of w * r * v, both dim-wide (A row-major).
struct ReadoutSystem {
  std::vector<double> gram;
  std::vector<double> rhs;
};

// `vectors` holds one dim-wide vector per group (groups in their visiting order), `supports` the
// groups' sample counts w and `residuals` their mean target minus the intercept. On the CPU the
// products are summed in double, group by group; when `selection` names another backend and
// groups x dim x dim reaches 16384 (an overflowing product counts as reaching it), the sums are
// one single-precision dense layer on that backend (its failure is NeuralError InvalidArgument
// with the accelerator's message).
ReadoutSystem readout_normal_equations(const accel::BackendSelection& selection, std::span<const float> vectors,
                                       std::size_t dim, std::span<const double> supports,
                                       std::span<const double> residuals);

// Gauss-Jordan elimination with partial pivoting (the first largest pivot on ties); nothing when
// a pivot is at most 1e-12 in magnitude.
std::optional<std::vector<double>> solve_readout_system(ReadoutSystem system, std::size_t dim);

}  // namespace vantrel::neural

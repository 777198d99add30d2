#pragma once

// The forecast scoring step every baseline shares: one affine score per node through the
// accelerator's affine operation (on the CPU below its workload threshold), and the RMSE of a
// forecast against actual rows.

#include <cstddef>
#include <span>
#include <vector>

#include "vantrel/geo_st/backend.hpp"

namespace vantrel::geo_st {

// score[r] = intercept + sum_k rows[r][k] * weights[k] over `count` rows of `columns` values;
// selection and operation failures are InvalidBackend.
std::vector<double> affine_scores(const ComputeBackendSelection& selection, std::span<const double> rows,
                                  std::size_t count, std::size_t columns, std::span<const double> weights,
                                  double intercept);

// Squared differences of matching rows, summed row by row; `width_message` (InvalidFrame) when a
// forecast row and an actual row differ in length. Returns (sum, count).
struct SquaredError {
  double sum = 0.0;
  std::size_t count = 0;
};
SquaredError squared_error(const std::vector<std::vector<double>>& forecast,
                           const std::vector<std::vector<double>>& actual, const char* width_message);

}  // namespace vantrel::geo_st

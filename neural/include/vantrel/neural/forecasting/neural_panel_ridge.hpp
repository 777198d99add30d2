#pragma once

// Weighted ridge least squares of the panel trend: the normal equations (X'WX + penalty I) b = X'Wy,
// formed in double precision on the CPU or, for any other backend, by two dense-layer calls in
// single precision; solved by Gauss-Jordan elimination in double precision. A singular system is no
// failure: its coefficients are zeros.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/accel/matrix.hpp"

namespace vantrel::neural {

// Design rows produced on demand, so that no matrix of them need be kept.
class RidgeDesign {
 public:
  virtual ~RidgeDesign() = default;
  virtual std::size_t rows() const = 0;
  virtual std::size_t columns() const = 0;  // the length of every row
  virtual void row(std::size_t index, std::span<double> out) const = 0;
};

// Rows held as lists (all of the first row's length).
class RidgeRows final : public RidgeDesign {
 public:
  explicit RidgeRows(std::vector<std::vector<double>> rows) : rows_(std::move(rows)) {}
  std::size_t rows() const override { return rows_.size(); }
  std::size_t columns() const override { return rows_.empty() ? 0 : rows_.front().size(); }
  void row(std::size_t index, std::span<double> out) const override;

 private:
  std::vector<std::vector<double>> rows_;
};

// The coefficients; no rows give none. Only the first min(rows, targets, weights) rows take part (on
// the accelerator min(rows, weights) for the Gram matrix and min(weights, targets) for the right-hand
// side); a negative or NaN weight counts as 0. Accelerator failures are NeuralError (invalid
// argument) with its message.
std::vector<double> solve_weighted_ridge(const RidgeDesign& design, std::span<const double> targets,
                                         std::span<const double> weights, double penalty,
                                         const accel::BackendSelection& backend);

// Gauss-Jordan elimination with partial pivoting (ties go to the later row); nothing when a pivot
// is below 1e-12 in magnitude.
std::optional<std::vector<double>> solve_ridge_gauss_jordan(std::vector<std::vector<double>> gram, std::vector<double> rhs);

// Row i (of the first min(rows, weights)) times sqrt(max(w_i, 0)), in single precision.
accel::Matrix<float> sqrt_weighted_rows(const RidgeDesign& design, std::span<const double> weights);

// The first value of every row, widened.
std::vector<double> first_column_values(const accel::Matrix<float>& rows);

}  // namespace vantrel::neural

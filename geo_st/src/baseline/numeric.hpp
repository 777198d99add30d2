#pragma once

// Numeric pieces the closed-form baseline forecasters share: target standardisation, the seeded
// weight generator, dense layers with their switch to the accelerator, and the Gauss-Jordan solve
// of the ridge readouts. Double precision throughout.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vantrel/geo_st/backend.hpp"

namespace vantrel::geo_st {

using Rows = std::vector<std::vector<double>>;

struct TargetStandardization {
  double mean = 0.0;
  double scale = 1.0;
};

// Mean of every value, rows in order and left to right; population deviation floored at 1e-6
// (NaN too); scale 1.0 without values.
TargetStandardization target_standardization(const Rows& rows);

// (value - mean) / scale, same shape.
Rows standardize_rows(const Rows& rows, double mean, double scale);

// rows x width values of the fixed-seed generator in [-scale, scale), row by row.
Rows uniform_weight_rows(std::size_t rows, std::size_t width, std::uint64_t seed, double scale);

// R output rows: bias[j] + sum over k below min(inputs, row length) of row[k] * weight[k * outputs + j].
// With a non-CPU selection and more than 16383 multiply-adds, the accelerator's dense layer runs it
// in single precision; its failure is InvalidBackend.
Rows dense_layer_rows(const Rows& rows, std::span<const double> weights, std::span<const double> biases,
                      std::size_t inputs, std::size_t outputs, const ComputeBackendSelection* selection);

// The same over a flat block of `count` rows of exactly `inputs` values, into `out` (count x outputs).
void dense_layer_block(std::span<const double> rows, std::size_t count, std::span<const double> weights,
                       std::span<const double> biases, std::size_t inputs, std::size_t outputs,
                       const ComputeBackendSelection* selection, std::span<double> out);

// Gauss-Jordan elimination with partial pivoting; columns whose pivot is below 1e-12 in magnitude
// are skipped. Never fails.
std::vector<double> gauss_jordan_solve(Rows a, std::vector<double> b);

// The same elimination of one n x n system (row-major) against m right-hand sides at once (b is
// n x m, row-major); every column of the result equals gauss_jordan_solve of that right-hand
// side, bit for bit, since pivots and updates depend on the matrix alone. Returns m solutions.
Rows gauss_jordan_solve_many(std::vector<double> a, std::size_t n, std::vector<double> b, std::size_t m);

// Consecutive rows of `width` values (the last one shorter when the length is not a multiple).
Rows chunk_rows(std::span<const double> flat, std::size_t width);

}  // namespace vantrel::geo_st

#include "baseline/numeric.hpp"

#include <algorithm>
#include <cmath>

#include "engine_support.hpp"
#include "vantrel/accel/error.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/geo_st/error.hpp"

namespace vantrel::geo_st {

TargetStandardization target_standardization(const Rows& rows) {
  std::size_t count = 0;
  double sum = 0.0;
  for (const auto& row : rows) {
    count += row.size();
    for (const double v : row) sum += v;
  }
  if (count == 0) return {0.0, 1.0};
  const double mean = sum / static_cast<double>(count);
  double squares = 0.0;
  for (const auto& row : rows) {
    for (const double v : row) {
      const double d = v - mean;
      squares += d * d;
    }
  }
  double scale = std::sqrt(squares / static_cast<double>(count));
  if (!(scale >= 1e-6)) scale = 1e-6;
  return {mean, scale};
}

Rows standardize_rows(const Rows& rows, double mean, double scale) {
  Rows out(rows.size());
  for (std::size_t t = 0; t < rows.size(); ++t) {
    out[t].resize(rows[t].size());
    for (std::size_t n = 0; n < rows[t].size(); ++n) out[t][n] = (rows[t][n] - mean) / scale;
  }
  return out;
}

Rows uniform_weight_rows(std::size_t rows, std::size_t width, std::uint64_t seed, double scale) {
  checked_product(rows, width);
  Rows out = sized_vector<std::vector<double>>(rows);
  std::uint64_t state = seed;
  for (auto& row : out) {
    row = sized_vector<double>(width);
    for (double& value : row) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      const double u = static_cast<double>(state >> 11);
      value = (u * 0x1p-53 * 2.0 - 1.0) * scale;
    }
  }
  return out;
}

namespace {

bool accelerate_dense(const ComputeBackendSelection* selection, std::size_t count, std::size_t inputs,
                      std::size_t outputs) {
  return selection != nullptr && !is_cpu_selection(*selection) &&
         saturating_product(saturating_product(count, inputs), outputs) > 16383;
}

// The accelerator's dense layer over single-precision copies, widened back.
void accelerated_dense(const ComputeBackendSelection& selection, const accel::Matrix<float>& rows,
                       std::span<const double> weights, std::span<const double> biases, std::span<double> out) {
  std::vector<float> w(weights.begin(), weights.end());
  std::vector<float> b(biases.begin(), biases.end());
  accel::Matrix<float> result;
  try {
    result = accel::accelerator_dense_layer(selection, rows.view(), w, b);
  } catch (const accel::AcceleratorError& error) {
    throw GeoStError::invalid_backend(error.message());
  }
  for (std::size_t i = 0; i < result.values.size() && i < out.size(); ++i) out[i] = result.values[i];
}

}  // namespace

void dense_layer_block(std::span<const double> rows, std::size_t count, std::span<const double> weights,
                       std::span<const double> biases, std::size_t inputs, std::size_t outputs,
                       const ComputeBackendSelection* selection, std::span<double> out) {
  if (accelerate_dense(selection, count, inputs, outputs)) {
    accel::Matrix<float> block = accel::Matrix<float>::filled(count, inputs);
    for (std::size_t i = 0; i < block.values.size(); ++i) block.values[i] = static_cast<float>(rows[i]);
    accelerated_dense(*selection, block, weights, biases, out);
    return;
  }
  const double* w = weights.data();
  for (std::size_t r = 0; r < count; ++r) {
    const double* row = rows.data() + r * inputs;
    double* acc = out.data() + r * outputs;
    for (std::size_t j = 0; j < outputs; ++j) acc[j] = biases[j];
    // Input-major sweep: every output still accumulates its terms in ascending input order.
    for (std::size_t k = 0; k < inputs; ++k) {
      const double x = row[k];
      const double* wk = w + k * outputs;
      for (std::size_t j = 0; j < outputs; ++j) acc[j] += x * wk[j];
    }
  }
}

Rows dense_layer_rows(const Rows& rows, std::span<const double> weights, std::span<const double> biases,
                      std::size_t inputs, std::size_t outputs, const ComputeBackendSelection* selection) {
  Rows out(rows.size(), std::vector<double>(outputs));
  if (accelerate_dense(selection, rows.size(), inputs, outputs)) {
    const accel::Matrix<float> block = accel::matrix_from_rows(
        [&] {
          std::vector<std::vector<float>> narrow(rows.size());
          for (std::size_t r = 0; r < rows.size(); ++r) narrow[r].assign(rows[r].begin(), rows[r].end());
          return narrow;
        }());
    std::vector<double> flat(rows.size() * outputs);
    accelerated_dense(*selection, block, weights, biases, flat);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      std::copy_n(flat.begin() + static_cast<std::ptrdiff_t>(r * outputs), outputs, out[r].begin());
    }
    return out;
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::size_t width = std::min(inputs, rows[r].size());
    for (std::size_t j = 0; j < outputs; ++j) {
      double acc = biases[j];
      for (std::size_t k = 0; k < width; ++k) acc += rows[r][k] * weights[k * outputs + j];
      out[r][j] = acc;
    }
  }
  return out;
}

Rows gauss_jordan_solve_many(std::vector<double> a, std::size_t n, std::vector<double> b, std::size_t m) {
  std::vector<double> pivot(n);
  std::vector<double> pivot_rhs(m);
  for (std::size_t col = 0; col < n; ++col) {
    accel::check_interrupt();
    std::size_t best = col;
    double best_magnitude = std::fabs(a[col * n + col]);
    for (std::size_t row = col + 1; row < n; ++row) {
      const double magnitude = std::fabs(a[row * n + col]);
      if (magnitude > best_magnitude) {
        best = row;
        best_magnitude = magnitude;
      }
    }
    if (best != col) {
      std::swap_ranges(a.begin() + static_cast<std::ptrdiff_t>(col * n),
                       a.begin() + static_cast<std::ptrdiff_t>((col + 1) * n),
                       a.begin() + static_cast<std::ptrdiff_t>(best * n));
      std::swap_ranges(b.begin() + static_cast<std::ptrdiff_t>(col * m),
                       b.begin() + static_cast<std::ptrdiff_t>((col + 1) * m),
                       b.begin() + static_cast<std::ptrdiff_t>(best * m));
    }
    const double d = a[col * n + col];
    if (std::fabs(d) < 1e-12) continue;
    for (std::size_t j = col; j < n; ++j) a[col * n + j] /= d;
    for (std::size_t c = 0; c < m; ++c) b[col * m + c] /= d;
    std::copy_n(a.begin() + static_cast<std::ptrdiff_t>(col * n), n, pivot.begin());
    std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(col * m), m, pivot_rhs.begin());
    for (std::size_t i = 0; i < n; ++i) {
      if (i == col) continue;
      const double o = a[i * n + col];
      if (o == 0.0) continue;
      for (std::size_t j = col; j < n; ++j) a[i * n + j] -= pivot[j] * o;
      for (std::size_t c = 0; c < m; ++c) b[i * m + c] -= o * pivot_rhs[c];
    }
  }
  Rows solutions(m, std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t c = 0; c < m; ++c) solutions[c][i] = b[i * m + c];
  }
  return solutions;
}

std::vector<double> gauss_jordan_solve(Rows a, std::vector<double> b) {
  const std::size_t n = b.size();
  std::vector<double> flat(n * n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) flat[i * n + j] = a[i][j];
  }
  return std::move(gauss_jordan_solve_many(std::move(flat), n, std::move(b), 1)[0]);
}

Rows chunk_rows(std::span<const double> flat, std::size_t width) {
  Rows out;
  for (std::size_t start = 0; start < flat.size(); start += width) {
    const std::size_t end = std::min(flat.size(), start + width);
    out.emplace_back(flat.begin() + static_cast<std::ptrdiff_t>(start), flat.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return out;
}

}  // namespace vantrel::geo_st

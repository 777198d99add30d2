#include "dense.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/blocked_range2d.h>
#include <tbb/parallel_for.h>

#include "detail.hpp"
#include "vantrel/spatial_econ/linear_algebra.hpp"

namespace vantrel::spatial_econ {

namespace detail {

namespace {

constexpr double machine_epsilon = 2.220446049250313e-16;

// Columns eliminated together before the rest of the matrix is brought up to date: the block of
// pivot rows (block x n doubles) stays in cache while the rows below stream past it.
constexpr std::size_t lu_block = 64;
// Below this order a factorisation is too small to share among threads.
constexpr std::size_t parallel_order = 192;

using v4 = double __attribute__((vector_size(32)));

// a[r][j] -= a[r][k] * a[k][j] for k = k0 .. k1-1 in that order, one rounded product and one
// rounded subtraction per step, for rows [r0, r1) and columns [j0, j1). This is the delayed form
// of the right-looking update: each entry receives the same subtractions in the same order as in
// the unblocked loop, four rows by eight columns at a time held in registers.
__attribute__((target_clones("avx2", "default"))) void delayed_update(double* a, std::size_t lda, std::size_t r0,
                                                                      std::size_t r1, std::size_t j0,
                                                                      std::size_t j1, std::size_t k0,
                                                                      std::size_t k1) {
  std::size_t r = r0;
  for (; r + 4 <= r1; r += 4) {
    double* a0 = a + r * lda;
    double* a1 = a0 + lda;
    double* a2 = a1 + lda;
    double* a3 = a2 + lda;
    std::size_t j = j0;
    for (; j + 8 <= j1; j += 8) {
      v4 c00, c01, c10, c11, c20, c21, c30, c31;
      __builtin_memcpy(&c00, a0 + j, 32);
      __builtin_memcpy(&c01, a0 + j + 4, 32);
      __builtin_memcpy(&c10, a1 + j, 32);
      __builtin_memcpy(&c11, a1 + j + 4, 32);
      __builtin_memcpy(&c20, a2 + j, 32);
      __builtin_memcpy(&c21, a2 + j + 4, 32);
      __builtin_memcpy(&c30, a3 + j, 32);
      __builtin_memcpy(&c31, a3 + j + 4, 32);
      for (std::size_t k = k0; k < k1; ++k) {
        const double* u = a + k * lda + j;
        v4 u0, u1;
        __builtin_memcpy(&u0, u, 32);
        __builtin_memcpy(&u1, u + 4, 32);
        const double l0 = a0[k], l1 = a1[k], l2 = a2[k], l3 = a3[k];
        const v4 b0 = {l0, l0, l0, l0};
        const v4 b1 = {l1, l1, l1, l1};
        const v4 b2 = {l2, l2, l2, l2};
        const v4 b3 = {l3, l3, l3, l3};
        c00 = c00 - b0 * u0;
        c01 = c01 - b0 * u1;
        c10 = c10 - b1 * u0;
        c11 = c11 - b1 * u1;
        c20 = c20 - b2 * u0;
        c21 = c21 - b2 * u1;
        c30 = c30 - b3 * u0;
        c31 = c31 - b3 * u1;
      }
      __builtin_memcpy(a0 + j, &c00, 32);
      __builtin_memcpy(a0 + j + 4, &c01, 32);
      __builtin_memcpy(a1 + j, &c10, 32);
      __builtin_memcpy(a1 + j + 4, &c11, 32);
      __builtin_memcpy(a2 + j, &c20, 32);
      __builtin_memcpy(a2 + j + 4, &c21, 32);
      __builtin_memcpy(a3 + j, &c30, 32);
      __builtin_memcpy(a3 + j + 4, &c31, 32);
    }
    for (; j < j1; ++j) {
      double s0 = a0[j], s1 = a1[j], s2 = a2[j], s3 = a3[j];
      for (std::size_t k = k0; k < k1; ++k) {
        const double u = a[k * lda + j];
        s0 = s0 - a0[k] * u;
        s1 = s1 - a1[k] * u;
        s2 = s2 - a2[k] * u;
        s3 = s3 - a3[k] * u;
      }
      a0[j] = s0;
      a1[j] = s1;
      a2[j] = s2;
      a3[j] = s3;
    }
  }
  for (; r < r1; ++r) {
    double* ar = a + r * lda;
    std::size_t j = j0;
    for (; j + 4 <= j1; j += 4) {
      v4 c;
      __builtin_memcpy(&c, ar + j, 32);
      for (std::size_t k = k0; k < k1; ++k) {
        v4 u;
        __builtin_memcpy(&u, a + k * lda + j, 32);
        const double l = ar[k];
        const v4 b = {l, l, l, l};
        c = c - b * u;
      }
      __builtin_memcpy(ar + j, &c, 32);
    }
    for (; j < j1; ++j) {
      double s = ar[j];
      for (std::size_t k = k0; k < k1; ++k) s = s - ar[k] * a[k * lda + j];
      ar[j] = s;
    }
  }
}

// row[j] -= f * pivot_row[j] over [j0, j1).
__attribute__((target_clones("avx2", "default"))) void subtract_scaled(double* row, const double* pivot_row,
                                                                       double f, std::size_t j0, std::size_t j1) {
  std::size_t j = j0;
  const v4 b = {f, f, f, f};
  for (; j + 4 <= j1; j += 4) {
    v4 x, p;
    __builtin_memcpy(&x, row + j, 32);
    __builtin_memcpy(&p, pivot_row + j, 32);
    x = x - b * p;
    __builtin_memcpy(row + j, &x, 32);
  }
  for (; j < j1; ++j) row[j] = row[j] - f * pivot_row[j];
}

void swap_rows(double* a, std::size_t lda, std::size_t r, std::size_t s, std::size_t width) {
  if (r == s) return;
  std::swap_ranges(a + r * lda, a + r * lda + width, a + s * lda);
}

// Runs body(begin, end) over [0, count) in pieces of `grain`, in parallel when `parallel`.
template <class Body>
void for_ranges(bool parallel, std::size_t begin, std::size_t end, std::size_t grain, Body&& body) {
  if (begin >= end) return;
  if (!parallel || end - begin <= grain) {
    body(begin, end);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end, grain),
                    [&](const tbb::blocked_range<std::size_t>& range) { body(range.begin(), range.end()); });
}

}  // namespace

double largest_absolute_entry(std::span<const double> values) {
  double largest = 0.0;
  for (const double v : values) {
    const double magnitude = std::fabs(v);
    if (magnitude > largest) largest = magnitude;
  }
  return largest;
}

double log_abs_determinant_in_place(std::span<double> a, std::size_t n) {
  if (n == 0) return 0.0;
  const double m = largest_absolute_entry(a);
  const double tol = static_cast<double>(n) * std::max(m, 1.0) * machine_epsilon * 64.0;
  double* base = a.data();
  const bool parallel = n >= parallel_order;
  double sum = 0.0;
  for (std::size_t k0 = 0; k0 < n; k0 += lu_block) {
    const std::size_t k1 = std::min(n, k0 + lu_block);
    // The panel: columns k0 .. k1-1 of every row from k0 down, eliminated column by column.
    for (std::size_t c = k0; c < k1; ++c) {
      std::size_t best = c;
      double best_abs = std::fabs(base[c * n + c]);
      for (std::size_t r = c + 1; r < n; ++r) {
        const double v = std::fabs(base[r * n + c]);
        if (v >= best_abs) {
          best = r;
          best_abs = v;
        }
      }
      if (tol >= best_abs) throw SpatialEconError::singular_system();
      swap_rows(base, n, c, best, n);
      const double pivot = base[c * n + c];
      sum += std::log(std::fabs(pivot));
      const double* pivot_row = base + c * n;
      for_ranges(parallel && (n - c) * (k1 - c) >= 32768, c + 1, n, 64, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t r = r0; r < r1; ++r) {
          double* row = base + r * n;
          const double f = row[c] / pivot;
          row[c] = f;
          for (std::size_t j = c + 1; j < k1; ++j) row[j] = row[j] - f * pivot_row[j];
        }
      });
    }
    if (k1 == n) break;
    // The pivot rows' part right of the panel, brought up to date by the panel's own pivots.
    for_ranges(parallel, k1, n, 256, [&](std::size_t j0, std::size_t j1) {
      for (std::size_t c = k0; c < k1; ++c) {
        const double* pivot_row = base + c * n;
        for (std::size_t r = c + 1; r < k1; ++r) {
          double* row = base + r * n;
          subtract_scaled(row, pivot_row, row[c], j0, j1);
        }
      }
    });
    // Every row below, by the whole block of pivots at once.
    if (parallel) {
      tbb::parallel_for(tbb::blocked_range2d<std::size_t>(k1, n, 64, k1, n, 256),
                        [&](const tbb::blocked_range2d<std::size_t>& range) {
                          delayed_update(base, n, range.rows().begin(), range.rows().end(), range.cols().begin(),
                                         range.cols().end(), k0, k1);
                        });
    } else {
      delayed_update(base, n, k1, n, k1, n, k0, k1);
    }
  }
  if (!std::isfinite(sum)) fail("spatial log determinant is not finite");
  return sum;
}

void solve_linear_system_in_place(std::span<double> a, std::span<double> b, std::size_t n) {
  const double m = largest_absolute_entry(a);
  const double tol = static_cast<double>(n) * std::max(m, 1.0) * machine_epsilon * 64.0;
  double* base = a.data();
  const bool parallel = n >= parallel_order;
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t best = c;
    double best_abs = std::fabs(base[c * n + c]);
    for (std::size_t r = c + 1; r < n; ++r) {
      const double v = std::fabs(base[r * n + c]);
      if (v > best_abs) {
        best = r;
        best_abs = v;
      }
    }
    if (tol >= best_abs) throw SpatialEconError::singular_system();
    if (best != c) {
      swap_rows(base, n, c, best, n);
      std::swap(b[c], b[best]);
    }
    double* pivot_row = base + c * n;
    const double pivot = pivot_row[c];
    for (std::size_t j = c; j < n; ++j) pivot_row[j] = pivot_row[j] / pivot;
    b[c] = b[c] / pivot;
    const double bc = b[c];
    for_ranges(parallel, 0, n, 32, [&](std::size_t r0, std::size_t r1) {
      for (std::size_t r = r0; r < r1; ++r) {
        if (r == c) continue;
        double* row = base + r * n;
        const double f = row[c];
        if (f == 0.0) continue;
        subtract_scaled(row, pivot_row, f, c, n);
        b[r] = b[r] - f * bc;
      }
    });
  }
}

void gauss_jordan_invert_in_place(std::span<double> augmented, std::size_t n, double tolerance) {
  const std::size_t width = 2 * n;
  double* base = augmented.data();
  const bool parallel = n >= parallel_order / 2;
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t best = c;
    double best_abs = std::fabs(base[c * width + c]);
    for (std::size_t r = c + 1; r < n; ++r) {
      const double v = std::fabs(base[r * width + c]);
      if (v >= best_abs) {
        best = r;
        best_abs = v;
      }
    }
    if (best_abs <= tolerance) throw SpatialEconError::singular_system();
    swap_rows(base, width, c, best, width);
    double* pivot_row = base + c * width;
    const double pivot = pivot_row[c];
    for (std::size_t j = 0; j < width; ++j) pivot_row[j] = pivot_row[j] / pivot;
    for_ranges(parallel, 0, n, 16, [&](std::size_t r0, std::size_t r1) {
      for (std::size_t r = r0; r < r1; ++r) {
        if (r == c) continue;
        double* row = base + r * width;
        subtract_scaled(row, pivot_row, row[c], 0, width);
      }
    });
  }
}

}  // namespace detail

std::vector<double> solve_linear_system(accel::Matrix<double> a, std::vector<double> b) {
  const std::size_t n = b.size();
  bool valid = n != 0 && a.rows == n && a.cols == n && a.values.size() == n * n;
  if (valid) {
    for (const double v : a.values) valid = valid && std::isfinite(v);
    for (const double v : b) valid = valid && std::isfinite(v);
  }
  if (!valid) detail::fail("linear system must be a finite non-empty square matrix");
  detail::solve_linear_system_in_place(a.values, b, n);
  return b;
}

double log_abs_determinant(accel::Matrix<double> a) {
  if (a.rows != a.cols || a.values.size() != a.rows * a.cols) {
    throw std::logic_error("log_abs_determinant needs a square matrix");
  }
  return detail::log_abs_determinant_in_place(a.values, a.rows);
}

std::vector<double> vector_difference(std::span<const double> a, std::span<const double> b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = a[i] - b[i];
  return out;
}

}  // namespace vantrel::spatial_econ

#include "forecasting/kriging/lu_kernels.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "forecasting/numeric_support.hpp"
#include "vantrel/accel/interrupt.hpp"

namespace vantrel::forecasting::detail {

namespace {

constexpr double kPivotTolerance = 0x1p-45;
// Columns factorised together before their updates reach the rest of the matrix.
constexpr std::size_t kPanelWidth = 32;
// Trailing columns updated together, so the panel's rows of U stay in cache across the rows below.
constexpr std::size_t kColumnBlock = 256;
// Rows of a block solve between two looks for a request to stop.
constexpr std::size_t kRowsBetweenInterruptChecks = 256;
// Trailing updates below this many multiply-adds stay on the calling thread.
constexpr std::size_t kParallelUpdateWork = std::size_t{1} << 21;

// y[i] = y[i] - x[i] * l for i < n: each entry rounded exactly as the scalar statement, in chunks
// of fixed length so the compiler can use vector registers (no reassociation happens).
inline void subtract_scaled(double* __restrict y, const double* __restrict x, double l, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (std::size_t k = 0; k < 8; ++k) y[i + k] = y[i + k] - x[i + k] * l;
  }
  for (; i < n; ++i) y[i] = y[i] - x[i] * l;
}

inline void divide_by(double* __restrict y, double d, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (std::size_t k = 0; k < 8; ++k) y[i + k] = y[i + k] / d;
  }
  for (; i < n; ++i) y[i] = y[i] / d;
}

// Orders doubles as IEEE 754 totalOrder does (NaNs beyond the infinities), as signed integers.
std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VANTREL_KRIGING_UPDATE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VANTREL_KRIGING_UPDATE_CLONES
#endif

// Rows [row_begin, row_end) receive the panel's updates on columns [column_begin, m):
// a_rc -= a_kc * l_rk for k = panel_begin .. panel_end - 1, in that order.
VANTREL_KRIGING_UPDATE_CLONES
void update_trailing_rows(double* a, std::size_t m, std::size_t panel_begin, std::size_t panel_end,
                          std::size_t row_begin, std::size_t row_end, std::size_t column_begin) {
  for (std::size_t block = column_begin; block < m; block += kColumnBlock) {
    const std::size_t block_end = std::min(block + kColumnBlock, m);
    for (std::size_t r = row_begin; r < row_end; ++r) {
      double* row = a + r * m;
      for (std::size_t k = panel_begin; k < panel_end; ++k) {
        subtract_scaled(row + block, a + k * m + block, row[k], block_end - block);
      }
    }
  }
}

}  // namespace

bool lu_factorize_in_place(std::span<double> matrix, std::size_t m, std::span<std::size_t> permutation,
                           std::span<double> scales) {
  if (matrix.size() != m * m || permutation.size() != m || scales.size() != m) return false;
  if (!all_finite(matrix)) return false;
  double* a = matrix.data();
  for (std::size_t i = 0; i < m; ++i) {
    double scale = 0.0;
    for (std::size_t j = 0; j < m; ++j) scale = std::max(scale, std::fabs(a[i * m + j]));
    if (scale == 0.0) return false;
    scales[i] = scale;
  }
  std::iota(permutation.begin(), permutation.end(), std::size_t{0});

  for (std::size_t panel = 0; panel < m; panel += kPanelWidth) {
    // Thousands of observations make one factorisation run for minutes: every panel is a point to
    // stop at (the buffer is the caller's scratch, left unusable).
    accel::check_interrupt();
    const std::size_t panel_end = std::min(panel + kPanelWidth, m);
    for (std::size_t j = panel; j < panel_end; ++j) {
      std::size_t p = j;
      std::int64_t best = total_order_key(std::fabs(a[j * m + j]) / scales[j]);
      for (std::size_t k = j + 1; k < m; ++k) {
        const std::int64_t key = total_order_key(std::fabs(a[k * m + j]) / scales[k]);
        if (key >= best) {  // ties go to the later row
          best = key;
          p = k;
        }
      }
      const double pivot = a[p * m + j];
      if (!std::isfinite(pivot) || std::fabs(pivot) <= std::max(scales[p], kSmallestNormal) * kPivotTolerance) {
        return false;
      }
      if (p != j) {
        std::swap_ranges(a + p * m, a + (p + 1) * m, a + j * m);
        std::swap(permutation[p], permutation[j]);
        std::swap(scales[p], scales[j]);
      }
      const double* pivot_row = a + j * m;
      for (std::size_t r = j + 1; r < m; ++r) {
        double* row = a + r * m;
        const double l = row[j] / pivot_row[j];
        if (!std::isfinite(l)) return false;
        row[j] = l;
        subtract_scaled(row + j + 1, pivot_row + j + 1, l, panel_end - j - 1);
      }
    }
    if (panel_end == m) break;
    // The panel's rows of U: row j takes the updates of the panel's earlier pivot rows.
    for (std::size_t j = panel + 1; j < panel_end; ++j) {
      double* row = a + j * m;
      for (std::size_t k = panel; k < j; ++k) {
        subtract_scaled(row + panel_end, a + k * m + panel_end, row[k], m - panel_end);
      }
    }
    // Every row below the panel takes all of the panel's updates; rows are independent.
    const std::size_t rows_below = m - panel_end;
    const std::size_t work = rows_below * rows_below * (panel_end - panel);
    if (work < kParallelUpdateWork) {
      update_trailing_rows(a, m, panel, panel_end, panel_end, m, panel_end);
    } else {
      // Isolated: while this thread waits for the rows, it must not pick up an unrelated task of an
      // enclosing parallel loop, which could reuse the per-thread buffers this matrix lives in.
      tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(panel_end, m, 16),
                          [&](const tbb::blocked_range<std::size_t>& rows) {
                            update_trailing_rows(a, m, panel, panel_end, rows.begin(), rows.end(), panel_end);
                          });
      });
    }
  }
  // Non-finite intermediate values never become finite again, so one final scan stands for a check
  // after every update.
  return all_finite(matrix);
}

bool lu_solve_in_place(std::span<const double> factors, std::size_t m, std::span<const std::size_t> permutation,
                       std::span<const double> rhs, std::span<double> solution) {
  if (rhs.size() != m || solution.size() != m || !all_finite(rhs)) return false;
  const double* a = factors.data();
  double* y = solution.data();
  for (std::size_t i = 0; i < m; ++i) y[i] = rhs[permutation[i]];
  for (std::size_t i = 1; i < m; ++i) {
    const double* row = a + i * m;
    double value = y[i];
    for (std::size_t k = 0; k < i; ++k) value = value - row[k] * y[k];
    y[i] = value;
  }
  for (std::size_t i = m; i-- > 0;) {
    const double* row = a + i * m;
    double value = y[i];
    for (std::size_t k = i + 1; k < m; ++k) value = value - row[k] * y[k];
    y[i] = value / row[i];
  }
  return all_finite(solution);
}

// Rows of a block of right-hand sides are reduced a chunk of columns at a time, the chunk held in
// registers across all the rows it is reduced by; each entry still takes its updates in ascending
// row order, as in lu_solve_in_place.
template <std::size_t W>
inline void reduce_chunk(double* __restrict out, const double* __restrict y, std::size_t stride,
                         const double* __restrict row, std::size_t k_begin, std::size_t k_end) {
  double acc[W];
  for (std::size_t j = 0; j < W; ++j) acc[j] = out[j];
  for (std::size_t k = k_begin; k < k_end; ++k) {
    const double l = row[k];
    const double* yk = y + k * stride;
    for (std::size_t j = 0; j < W; ++j) acc[j] = acc[j] - yk[j] * l;
  }
  for (std::size_t j = 0; j < W; ++j) out[j] = acc[j];
}

inline void reduce_row(double* y, std::size_t count, std::size_t i, const double* row, std::size_t k_begin,
                       std::size_t k_end) {
  double* yi = y + i * count;
  std::size_t b = 0;
  for (; b + 8 <= count; b += 8) reduce_chunk<8>(yi + b, y + b, count, row, k_begin, k_end);
  for (; b < count; ++b) reduce_chunk<1>(yi + b, y + b, count, row, k_begin, k_end);
}

// Vector width is chosen at run time where the processor has AVX2; every lane does the same IEEE
// operations, so results do not depend on the choice.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VANTREL_KRIGING_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VANTREL_KRIGING_CLONES
#endif

VANTREL_KRIGING_CLONES
void lu_solve_block_in_place(std::span<const double> factors, std::size_t m, std::span<const std::size_t> permutation,
                             std::span<const double> rhs_block, std::span<double> solution_block, std::size_t count,
                             std::span<bool> solved) {
  const double* a = factors.data();
  double* y = solution_block.data();
  for (std::size_t i = 0; i < m; ++i) {
    std::copy_n(rhs_block.data() + permutation[i] * count, count, y + i * count);
  }
  // Against factors of thousands of rows a block of right-hand sides takes seconds.
  for (std::size_t i = 1; i < m; ++i) {
    if (i % kRowsBetweenInterruptChecks == 0) accel::check_interrupt();
    reduce_row(y, count, i, a + i * m, 0, i);
  }
  for (std::size_t i = m; i-- > 0;) {
    if (i % kRowsBetweenInterruptChecks == 0) accel::check_interrupt();
    const double* row = a + i * m;
    reduce_row(y, count, i, row, i + 1, m);
    divide_by(y + i * count, row[i], count);
  }
  for (std::size_t b = 0; b < count; ++b) solved[b] = true;
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t b = 0; b < count; ++b) {
      if (!std::isfinite(y[i * count + b])) solved[b] = false;
    }
  }
}

}  // namespace vantrel::forecasting::detail

#include "dense.hpp"

// The vector helpers below are always inlined, so no vector ever crosses a call with a
// target-dependent ABI.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/blocked_range2d.h>
#include <tbb/parallel_for.h>

#include "detail.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/spatial_econ/linear_algebra.hpp"

namespace vantrel::spatial_econ {

namespace detail {

namespace {

constexpr double machine_epsilon = 2.220446049250313e-16;

// Columns eliminated together before the rest of the matrix is brought up to date: the block of
// pivot rows (block x n doubles) stays in cache while the rows below stream past it.
constexpr std::size_t lu_block = 64;
// Columns of the panel eliminated one at a time before the rest of the panel is updated.
constexpr std::size_t panel_strip = 8;
// Below this order a factorisation is too small to share among threads.
constexpr std::size_t parallel_order = 192;

// The update kernels are written once for a vector of W doubles and compiled for AVX-512 (W = 8),
// AVX2 (W = 4) and the baseline (W = 2); the machine's best is chosen once. Every lane does the
// same rounded product and rounded subtraction as the scalar loop, so all three give the same bits.
typedef double lanes2 __attribute__((vector_size(16)));
typedef double lanes4 __attribute__((vector_size(32)));
typedef double lanes8 __attribute__((vector_size(64)));
template <int W>
struct Lanes;
template <>
struct Lanes<2> {
  using type = lanes2;
};
template <>
struct Lanes<4> {
  using type = lanes4;
};
template <>
struct Lanes<8> {
  using type = lanes8;
};
static_assert(sizeof(lanes8) == 64 && sizeof(lanes4) == 32 && sizeof(lanes2) == 16);

template <int W>
__attribute__((always_inline)) inline typename Lanes<W>::type load(const double* p) {
  typename Lanes<W>::type v;
  __builtin_memcpy(&v, p, sizeof(v));
  return v;
}

template <int W>
__attribute__((always_inline)) inline void store(double* p, typename Lanes<W>::type v) {
  __builtin_memcpy(p, &v, sizeof(v));
}

typedef long long lane_index2 __attribute__((vector_size(16)));
typedef long long lane_index4 __attribute__((vector_size(32)));
typedef long long lane_index8 __attribute__((vector_size(64)));

// x in every lane (lane 0 shuffled everywhere, which compiles to one broadcast).
template <int W>
__attribute__((always_inline)) inline typename Lanes<W>::type splat(double x) {
  if constexpr (W == 2) {
    return __builtin_shuffle(lanes2{x}, lane_index2{});
  } else if constexpr (W == 4) {
    return __builtin_shuffle(lanes4{x}, lane_index4{});
  } else {
    return __builtin_shuffle(lanes8{x}, lane_index8{});
  }
}

// a[r][j] -= a[r][k] * a[k][j] for k = k0 .. k1-1 in that order, one rounded product and one
// rounded subtraction per step, for rows [r0, r1) and columns [j0, j1). This is the delayed form
// of the right-looking update: each entry receives the same subtractions in the same order as in
// the unblocked loop, four rows by two vectors at a time held in registers.
template <int W>
__attribute__((always_inline)) inline void delayed_update_body(double* a, std::size_t lda, std::size_t r0,
                                                               std::size_t r1, std::size_t j0, std::size_t j1,
                                                               std::size_t k0, std::size_t k1) {
  using V = typename Lanes<W>::type;
  std::size_t r = r0;
  for (; r + 4 <= r1; r += 4) {
    double* a0 = a + r * lda;
    double* a1 = a0 + lda;
    double* a2 = a1 + lda;
    double* a3 = a2 + lda;
    std::size_t j = j0;
    for (; j + 2 * W <= j1; j += 2 * W) {
      V c00 = load<W>(a0 + j), c01 = load<W>(a0 + j + W);
      V c10 = load<W>(a1 + j), c11 = load<W>(a1 + j + W);
      V c20 = load<W>(a2 + j), c21 = load<W>(a2 + j + W);
      V c30 = load<W>(a3 + j), c31 = load<W>(a3 + j + W);
      for (std::size_t k = k0; k < k1; ++k) {
        const double* u = a + k * lda + j;
        const V u0 = load<W>(u);
        const V u1 = load<W>(u + W);
        const V b0 = splat<W>(a0[k]);
        const V b1 = splat<W>(a1[k]);
        const V b2 = splat<W>(a2[k]);
        const V b3 = splat<W>(a3[k]);
        c00 = c00 - b0 * u0;
        c01 = c01 - b0 * u1;
        c10 = c10 - b1 * u0;
        c11 = c11 - b1 * u1;
        c20 = c20 - b2 * u0;
        c21 = c21 - b2 * u1;
        c30 = c30 - b3 * u0;
        c31 = c31 - b3 * u1;
      }
      store<W>(a0 + j, c00);
      store<W>(a0 + j + W, c01);
      store<W>(a1 + j, c10);
      store<W>(a1 + j + W, c11);
      store<W>(a2 + j, c20);
      store<W>(a2 + j + W, c21);
      store<W>(a3 + j, c30);
      store<W>(a3 + j + W, c31);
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
    for (; j + W <= j1; j += W) {
      V c = load<W>(ar + j);
      for (std::size_t k = k0; k < k1; ++k) c = c - splat<W>(ar[k]) * load<W>(a + k * lda + j);
      store<W>(ar + j, c);
    }
    for (; j < j1; ++j) {
      double s = ar[j];
      for (std::size_t k = k0; k < k1; ++k) s = s - ar[k] * a[k * lda + j];
      ar[j] = s;
    }
  }
}

// row[j] -= f * pivot_row[j] over [j0, j1).
template <int W>
__attribute__((always_inline)) inline void subtract_scaled_body(double* row, const double* pivot_row, double f,
                                                                std::size_t j0, std::size_t j1) {
  using V = typename Lanes<W>::type;
  const V b = splat<W>(f);
  std::size_t j = j0;
  for (; j + W <= j1; j += W) store<W>(row + j, load<W>(row + j) - b * load<W>(pivot_row + j));
  for (; j < j1; ++j) row[j] = row[j] - f * pivot_row[j];
}

using DelayedUpdate = void (*)(double*, std::size_t, std::size_t, std::size_t, std::size_t, std::size_t, std::size_t,
                               std::size_t);
using SubtractScaled = void (*)(double*, const double*, double, std::size_t, std::size_t);

__attribute__((target("avx512f"))) void delayed_update_avx512(double* a, std::size_t lda, std::size_t r0,
                                                              std::size_t r1, std::size_t j0, std::size_t j1,
                                                              std::size_t k0, std::size_t k1) {
  delayed_update_body<8>(a, lda, r0, r1, j0, j1, k0, k1);
}
__attribute__((target("avx2"))) void delayed_update_avx2(double* a, std::size_t lda, std::size_t r0, std::size_t r1,
                                                         std::size_t j0, std::size_t j1, std::size_t k0,
                                                         std::size_t k1) {
  delayed_update_body<4>(a, lda, r0, r1, j0, j1, k0, k1);
}
void delayed_update_baseline(double* a, std::size_t lda, std::size_t r0, std::size_t r1, std::size_t j0,
                             std::size_t j1, std::size_t k0, std::size_t k1) {
  delayed_update_body<2>(a, lda, r0, r1, j0, j1, k0, k1);
}
__attribute__((target("avx512f"))) void subtract_scaled_avx512(double* row, const double* pivot_row, double f,
                                                               std::size_t j0, std::size_t j1) {
  subtract_scaled_body<8>(row, pivot_row, f, j0, j1);
}
__attribute__((target("avx2"))) void subtract_scaled_avx2(double* row, const double* pivot_row, double f,
                                                          std::size_t j0, std::size_t j1) {
  subtract_scaled_body<4>(row, pivot_row, f, j0, j1);
}
void subtract_scaled_baseline(double* row, const double* pivot_row, double f, std::size_t j0, std::size_t j1) {
  subtract_scaled_body<2>(row, pivot_row, f, j0, j1);
}

struct Kernels {
  DelayedUpdate delayed_update;
  SubtractScaled subtract_scaled;
};

const Kernels& kernels() {
  static const Kernels chosen = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return Kernels{delayed_update_avx512, subtract_scaled_avx512};
    if (__builtin_cpu_supports("avx2")) return Kernels{delayed_update_avx2, subtract_scaled_avx2};
    return Kernels{delayed_update_baseline, subtract_scaled_baseline};
  }();
  return chosen;
}

void delayed_update(double* a, std::size_t lda, std::size_t r0, std::size_t r1, std::size_t j0, std::size_t j1,
                    std::size_t k0, std::size_t k1) {
  kernels().delayed_update(a, lda, r0, r1, j0, j1, k0, k1);
}

void subtract_scaled(double* row, const double* pivot_row, double f, std::size_t j0, std::size_t j1) {
  kernels().subtract_scaled(row, pivot_row, f, j0, j1);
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

double singularity_tolerance(std::size_t n, double largest_entry) {
  return static_cast<double>(n) * std::max(largest_entry, 1.0) * machine_epsilon * 64.0;
}

double log_abs_determinant_in_place(std::span<double> a, std::size_t n, const ZeroStructure* zeros) {
  if (n == 0) return 0.0;
  const double m = zeros != nullptr ? zeros->largest_entry : largest_absolute_entry(a);
  return log_abs_determinant_continued(a, n, zeros, singularity_tolerance(n, m), 0.0);
}

double log_abs_determinant_continued(std::span<double> a, std::size_t n, const ZeroStructure* zeros, double tol,
                                     double sum) {
  const bool row_diagonally_dominant = zeros != nullptr;
  if (n == 0) {
    if (!std::isfinite(sum)) fail("spatial log determinant is not finite");
    return sum;
  }
  // Per row, one past the last column that can hold a non-zero; it moves with the row and grows
  // by the extents of the pivot rows that update it.
  std::vector<std::size_t> row_end;
  if (row_diagonally_dominant) row_end = zeros->row_end;
  double* base = a.data();
  const bool parallel = n >= parallel_order;
  // Rows [c, rows_end) are the only ones whose entries in the current panel can be non-zero.
  std::size_t rows_end = row_diagonally_dominant ? 0 : n;
  // The pivot of column c: the largest magnitude from row c down, the later row on ties. Rows past
  // rows_end hold zeros there and could only win a tie at zero, which is singular either way.
  const auto pivot_search = [&](std::size_t c) {
    std::size_t best = c;
    double best_abs = std::fabs(base[c * n + c]);
    for (std::size_t r = c + 1; r < rows_end; ++r) {
      const double v = std::fabs(base[r * n + c]);
      if (v >= best_abs) {
        best = r;
        best_abs = v;
      }
    }
    return std::make_pair(best, best_abs);
  };
  for (std::size_t k0 = 0; k0 < n; k0 += lu_block) {
    // A factorisation of thousands of rows runs for seconds: each block of pivots is a point to stop.
    accel::check_interrupt();
    const std::size_t k1 = std::min(n, k0 + lu_block);
    // Skipping exact zeros. An update x - f*u with f or u zero leaves |x| as it was and can change
    // at most the sign of a zero x; pivots are chosen and logged by magnitude, and a zero never
    // becomes a non-zero through a zero product, so leaving such updates out gives the same
    // determinant to the bit, provided no entry overflows (then f*u could be 0 * inf). Partial
    // pivoting on a matrix that is strictly diagonally dominant by rows, such as I - vW for an
    // admissible v, keeps every entry within twice the largest one, so there it is safe; on such
    // matrices from sparse, locally ordered weights most of the work is on zeros.
    if (row_diagonally_dominant) {
      // Rows from rows_end down have never been updated or swapped, so they still hold the input,
      // whose last non-zero row per column is known.
      rows_end = std::max(rows_end, k1);
      for (std::size_t j = k0; j < k1; ++j) rows_end = std::max(rows_end, zeros->last_row[j] + 1);
    }
    // The panel (columns k0 .. k1-1, every row from k0 down) is itself eliminated in narrow strips:
    // column by column inside a strip, then the rest of the panel by the strip's pivots at once.
    for (std::size_t i0 = k0; i0 < k1; i0 += panel_strip) {
      const std::size_t i1 = std::min(k1, i0 + panel_strip);
      auto [best, best_abs] = pivot_search(i0);
      for (std::size_t c = i0; c < i1; ++c) {
        if (tol >= best_abs) throw SpatialEconError::singular_system();
        if (row_diagonally_dominant) {
          // Columns left of the block hold multipliers that are never read again. Inside the
          // panel a row may have filled in past its recorded extent (that is only brought up to
          // date once the panel is done), so the swap covers the whole panel.
          if (best != c) {
            const std::size_t end = std::max({k1, row_end[c], row_end[best]});
            std::swap_ranges(base + c * n + k0, base + c * n + end, base + best * n + k0);
            std::swap(row_end[c], row_end[best]);
          }
        } else {
          swap_rows(base, n, c, best, n);
        }
        const double pivot = base[c * n + c];
        sum += std::log(std::fabs(pivot));
        const double* pivot_row = base + c * n;
        // The next column's pivot is searched while its entries receive their last update.
        const bool next = c + 1 < i1;
        std::size_t next_best = c + 1;
        double next_abs = -1.0;
        for (std::size_t r = c + 1; r < rows_end; ++r) {
          double* row = base + r * n;
          const double f = row[c] / pivot;
          row[c] = f;
          for (std::size_t j = c + 1; j < i1; ++j) row[j] = row[j] - f * pivot_row[j];
          if (next) {
            const double v = std::fabs(row[c + 1]);
            if (r == c + 1 || v >= next_abs) {
              next_best = r;
              next_abs = v;
            }
          }
        }
        if (next) {
          best = next_best;
          best_abs = next_abs;
        }
      }
      if (i1 == k1) break;
      for (std::size_t c = i0; c < i1; ++c) {
        for (std::size_t r = c + 1; r < i1; ++r) {
          double* row = base + r * n;
          subtract_scaled(row, base + c * n, row[c], i1, k1);
        }
      }
      for_ranges(parallel, i1, rows_end, 128,
                 [&](std::size_t r0, std::size_t r1) { delayed_update(base, n, r0, r1, i1, k1, i0, i1); });
    }
    if (k1 == n) break;
    // Columns right of the panel that hold a non-zero in one of the pivot rows; further right the
    // pivot rows, and so every update by them, are zero.
    std::size_t cols_end = n;
    if (row_diagonally_dominant) {
      cols_end = k1;
      for (std::size_t r = k0; r < k1; ++r) cols_end = std::max(cols_end, row_end[r]);
      for (std::size_t r = k0; r < rows_end; ++r) row_end[r] = std::max(row_end[r], cols_end);
    }
    // The pivot rows' part right of the panel, brought up to date by the panel's own pivots.
    for_ranges(parallel, k1, cols_end, 256, [&](std::size_t j0, std::size_t j1) {
      for (std::size_t c = k0; c < k1; ++c) {
        const double* pivot_row = base + c * n;
        for (std::size_t r = c + 1; r < k1; ++r) {
          double* row = base + r * n;
          subtract_scaled(row, pivot_row, row[c], j0, j1);
        }
      }
    });
    // Every row below, by the whole block of pivots at once.
    if (rows_end <= k1 || cols_end <= k1) continue;
    if (parallel) {
      tbb::parallel_for(tbb::blocked_range2d<std::size_t>(k1, rows_end, 32, k1, cols_end, 128),
                        [&](const tbb::blocked_range2d<std::size_t>& range) {
                          delayed_update(base, n, range.rows().begin(), range.rows().end(), range.cols().begin(),
                                         range.cols().end(), k0, k1);
                        });
    } else {
      delayed_update(base, n, k1, rows_end, k1, cols_end, k0, k1);
    }
  }
  if (!std::isfinite(sum)) fail("spatial log determinant is not finite");
  return sum;
}

namespace {

// Bit sets of n positions, one row of words per index.
class BitRows {
 public:
  BitRows(std::size_t count, std::size_t positions)
      : words_((positions + 63) / 64), bits_(count * words_, 0) {}
  std::uint64_t* row(std::size_t i) { return bits_.data() + i * words_; }
  std::size_t words() const { return words_; }
  static void set(std::uint64_t* row, std::size_t position) { row[position / 64] |= std::uint64_t{1} << (position % 64); }
  static bool test(const std::uint64_t* row, std::size_t position) { return (row[position / 64] >> (position % 64)) & 1u; }
  static void assign(std::uint64_t* row, std::size_t position, bool value) {
    const std::uint64_t mask = std::uint64_t{1} << (position % 64);
    row[position / 64] = value ? (row[position / 64] | mask) : (row[position / 64] & ~mask);
  }

 private:
  std::size_t words_;
  std::vector<std::uint64_t> bits_;
};

// The positions above `after` set in `row`, ascending.
void positions_after(const std::uint64_t* row, std::size_t words, std::size_t after, std::vector<std::size_t>& out) {
  out.clear();
  const std::size_t first = after + 1;
  for (std::size_t w = first / 64; w < words; ++w) {
    std::uint64_t word = row[w];
    if (w == first / 64) word &= ~std::uint64_t{0} << (first % 64);
    while (word != 0) {
      out.push_back(w * 64 + static_cast<std::size_t>(std::countr_zero(word)));
      word &= word - 1;
    }
  }
}

}  // namespace

double log_abs_determinant_by_fill(std::span<double> a, std::size_t n, std::span<const std::size_t> row_starts,
                                   std::span<const std::size_t> columns, double largest_entry) {
  if (n == 0) return 0.0;
  const double tol = singularity_tolerance(n, largest_entry);
  double* base = a.data();
  // rows[i]: the columns where row i (as it stands now) can be non-zero; cols[j]: the rows that
  // can be non-zero in column j. Both only ever grow (fill-in) or trade places (row swaps), so
  // they always cover every non-zero; positions at or left of the current column are stale.
  BitRows rows(n, n), cols(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    BitRows::set(rows.row(i), i);
    BitRows::set(cols.row(i), i);
    for (std::size_t t = row_starts[i]; t < row_starts[i + 1]; ++t) {
      BitRows::set(rows.row(i), columns[t]);
      BitRows::set(cols.row(columns[t]), i);
    }
  }
  const std::size_t words = rows.words();
  std::vector<std::size_t> below, right;
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  double sum = 0.0;
  for (std::size_t c = 0; c < n; ++c) {
    accel::check_interrupt();
    positions_after(cols.row(c), words, c, below);
    positions_after(rows.row(c), words, c, right);
    const std::size_t rest = n - c - 1;
    // Once a step would touch a quarter of what is left, the rest is as good as dense: it is
    // moved to the front of the block and factorised there by the blocked kernels, continuing the
    // same pivots, tolerance and running sum.
    if (rest >= 32 && 4 * below.size() * right.size() >= rest * rest) {
      const std::size_t m = n - c;
      for (std::size_t r = 0; r < m; ++r) {
        std::memmove(base + r * m, base + (c + r) * n + c, m * sizeof(double));
      }
      return log_abs_determinant_continued(a.first(m * m), m, nullptr, tol, sum);
    }
    // The pivot: the largest magnitude from row c down, the later row on ties. Rows outside
    // `below` hold zeros in column c, which can only tie at zero, and that is singular anyway.
    std::size_t best = c;
    double best_abs = std::fabs(base[c * n + c]);
    for (const std::size_t r : below) {
      const double v = std::fabs(base[r * n + c]);
      if (v >= best_abs) {
        best = r;
        best_abs = v;
      }
    }
    if (tol >= best_abs) throw SpatialEconError::singular_system();
    if (best != c) {
      // Columns left of c are never read again.
      std::swap_ranges(base + c * n + c, base + c * n + n, base + best * n + c);
      std::uint64_t* rc = rows.row(c);
      std::uint64_t* rb = rows.row(best);
      std::swap_ranges(rc, rc + words, rb);
      // Trade the two rows' places in every column either can reach.
      for (std::size_t w = c / 64; w < words; ++w) {
        std::uint64_t word = rc[w] | rb[w];
        while (word != 0) {
          const std::size_t j = w * 64 + static_cast<std::size_t>(std::countr_zero(word));
          word &= word - 1;
          if (j < c) continue;
          std::uint64_t* cj = cols.row(j);
          const bool at_c = BitRows::test(cj, c);
          BitRows::assign(cj, c, BitRows::test(cj, best));
          BitRows::assign(cj, best, at_c);
        }
      }
      positions_after(cols.row(c), words, c, below);
      positions_after(rows.row(c), words, c, right);
    }
    const double pivot = base[c * n + c];
    sum += std::log(std::fabs(pivot));
    const double* pivot_row = base + c * n;
    // The pivot row's reach as runs of consecutive columns, each updated as one stretch.
    runs.clear();
    for (std::size_t k = 0; k < right.size();) {
      std::size_t end = k + 1;
      while (end < right.size() && right[end] == right[end - 1] + 1) ++end;
      runs.emplace_back(right[k], right[end - 1] + 1);
      k = end;
    }
    for (const std::size_t r : below) {
      double* row = base + r * n;
      const double f = row[c] / pivot;
      for (const auto& [j0, j1] : runs) subtract_scaled(row, pivot_row, f, j0, j1);
    }
    // Fill-in: every row below that meets the pivot row now reaches its columns.
    const std::uint64_t* rc = rows.row(c);
    const std::uint64_t* cc = cols.row(c);
    for (const std::size_t r : below) {
      std::uint64_t* rr = rows.row(r);
      for (std::size_t w = c / 64; w < words; ++w) rr[w] |= rc[w];
    }
    for (const std::size_t j : right) {
      std::uint64_t* cj = cols.row(j);
      for (std::size_t w = c / 64; w < words; ++w) cj[w] |= cc[w];
    }
  }
  if (!std::isfinite(sum)) fail("spatial log determinant is not finite");
  return sum;
}

double log_abs_determinant_of_sparse(std::span<double> a, std::size_t n, std::span<const std::size_t> row_starts,
                                     std::span<const std::size_t> columns, double largest_entry) {
  ZeroStructure zeros;
  zeros.largest_entry = largest_entry;
  zeros.last_row.resize(n);
  zeros.row_end.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    zeros.last_row[i] = i;
    zeros.row_end[i] = i + 1;
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t t = row_starts[i]; t < row_starts[i + 1]; ++t) {
      const std::size_t j = columns[t];
      zeros.last_row[j] = std::max(zeros.last_row[j], i);
      zeros.row_end[i] = std::max(zeros.row_end[i], j + 1);
    }
  }
  // The work of the envelope factorisation were no rows swapped: per column, the rows below
  // times the columns right that the envelope spans. Narrow envelopes (nodes numbered along
  // space) are fastest in blocks; wide ones (nodes in no spatial order) by tracking fill-in.
  double envelope_work = 0.0;
  std::size_t rows_end = 0;
  std::size_t cols_end = 0;
  for (std::size_t c = 0; c < n; ++c) {
    rows_end = std::max(rows_end, zeros.last_row[c] + 1);
    cols_end = std::max(cols_end, zeros.row_end[c]);
    envelope_work += static_cast<double>(rows_end - c - 1) * static_cast<double>(cols_end - c - 1);
  }
  if (envelope_work <= 16.0 * static_cast<double>(n) * static_cast<double>(n)) {
    return log_abs_determinant_in_place(a, n, &zeros);
  }
  return log_abs_determinant_by_fill(a, n, row_starts, columns, largest_entry);
}

void solve_linear_system_in_place(std::span<double> a, std::span<double> b, std::size_t n) {
  const double m = largest_absolute_entry(a);
  const double tol = static_cast<double>(n) * std::max(m, 1.0) * machine_epsilon * 64.0;
  double* base = a.data();
  const bool parallel = n >= parallel_order;
  for (std::size_t c = 0; c < n; ++c) {
    accel::check_interrupt();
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
    // Past the pivot row's last non-zero the update x - f*0 leaves every value as it was (a zero
    // of A may change sign, which no later factor, pivot or entry of b can see), so with a finite
    // pivot row it stops there.
    std::size_t end = n;
    bool finite_row = true;
    for (std::size_t j = c; j < n; ++j) finite_row = finite_row && std::isfinite(pivot_row[j]);
    if (finite_row) {
      while (end > c + 1 && pivot_row[end - 1] == 0.0) --end;
    }
    for_ranges(parallel, 0, n, 32, [&](std::size_t r0, std::size_t r1) {
      for (std::size_t r = r0; r < r1; ++r) {
        if (r == c) continue;
        double* row = base + r * n;
        const double f = row[c];
        if (f == 0.0) continue;
        subtract_scaled(row, pivot_row, f, c, std::isfinite(f) ? end : n);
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
    accel::check_interrupt();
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
    // Where the pivot row is zero, and in rows whose factor is zero, an update x - f*u leaves x's
    // magnitude and value as they were (only the sign of a zero x can change, and the inverse's
    // zeros are only ever summed from +0, where that sign is lost), as long as f and u are finite.
    // So with a finite pivot row the update runs over the pivot row's non-zero stretch of each
    // half, and skips rows whose factor is zero; the inverse comes out the same to the bit.
    std::size_t spans[2][2] = {{0, n}, {n, width}};
    bool finite_row = true;
    for (std::size_t j = 0; j < width; ++j) finite_row = finite_row && std::isfinite(pivot_row[j]);
    if (finite_row) {
      for (auto& span : spans) {
        std::size_t lo = span[0];
        std::size_t hi = span[1];
        while (lo < hi && pivot_row[lo] == 0.0) ++lo;
        while (hi > lo && pivot_row[hi - 1] == 0.0) --hi;
        span[0] = lo;
        span[1] = hi;
      }
    }
    for_ranges(parallel, 0, n, 16, [&](std::size_t r0, std::size_t r1) {
      for (std::size_t r = r0; r < r1; ++r) {
        if (r == c) continue;
        double* row = base + r * width;
        const double f = row[c];
        if (finite_row && std::isfinite(f)) {
          if (f == 0.0) continue;
          for (const auto& span : spans) subtract_scaled(row, pivot_row, f, span[0], span[1]);
        } else {
          subtract_scaled(row, pivot_row, f, 0, width);
        }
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
  return detail::log_abs_determinant_in_place(a.values, a.rows, nullptr);
}

std::vector<double> vector_difference(std::span<const double> a, std::span<const double> b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = a[i] - b[i];
  return out;
}

}  // namespace vantrel::spatial_econ

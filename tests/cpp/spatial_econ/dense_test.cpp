#include <bit>
#include <cmath>
#include <limits>
#include <algorithm>
#include <random>

#include "dense.hpp"
#include "test_support.hpp"
#include "vantrel/spatial_econ/estimation.hpp"
#include "vantrel/spatial_econ/linear_algebra.hpp"

namespace vantrel::spatial_econ {
namespace {

using testing::error_of;
using Matrix = accel::Matrix<double>;

Matrix square(std::size_t n, std::vector<double> values) { return Matrix{std::move(values), n, n}; }

// The unblocked loop, as the textbook writes it.
double plain_log_abs_determinant(std::vector<double> a, std::size_t n) {
  double m = 0.0;
  for (double v : a) m = std::max(m, std::fabs(v));
  const double tol = static_cast<double>(n) * std::max(m, 1.0) * 2.220446049250313e-16 * 64.0;
  double sum = 0.0;
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t best = c;
    for (std::size_t r = c + 1; r < n; ++r) {
      if (std::fabs(a[r * n + c]) >= std::fabs(a[best * n + c])) best = r;
    }
    if (tol >= std::fabs(a[best * n + c])) return std::numeric_limits<double>::quiet_NaN();
    for (std::size_t j = 0; j < n; ++j) std::swap(a[c * n + j], a[best * n + j]);
    const double pivot = a[c * n + c];
    sum += std::log(std::fabs(pivot));
    for (std::size_t r = c + 1; r < n; ++r) {
      const double f = a[r * n + c] / pivot;
      for (std::size_t j = c + 1; j < n; ++j) a[r * n + j] = a[r * n + j] - f * a[c * n + j];
    }
  }
  return sum;
}

// I - vW for the weights, as the likelihood fills it.
std::vector<double> filter_of(const geo_core::SpatialWeights& w, double v) {
  const std::size_t n = w.n_nodes;
  std::vector<double> a(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    a[i * n + i] = 1.0;
    for (std::size_t t = w.indptr[i]; t < w.indptr[i + 1]; ++t) {
      a[i * n + w.indices[t]] = a[i * n + w.indices[t]] - w.data[t] * v;
    }
  }
  return a;
}

// The log-determinant of I - vW by each path that skips exact zeros (the envelope, the fill-in
// tracking and the choice between them), each of which must give the plain loop's bits; returns
// how many paths differ.
int paths_differing_from_the_plain_loop(const geo_core::SpatialWeights& w, double v) {
  const std::size_t n = w.n_nodes;
  const std::vector<double> a = filter_of(w, v);
  const std::uint64_t expected = std::bit_cast<std::uint64_t>(plain_log_abs_determinant(a, n));
  const double largest = detail::largest_absolute_entry(a);
  // The structure the likelihood hands over: the diagonal and the stored weights.
  detail::ZeroStructure zeros;
  zeros.largest_entry = largest;
  zeros.last_row.resize(n);
  zeros.row_end.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    zeros.last_row[i] = i;
    zeros.row_end[i] = i + 1;
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t t = w.indptr[i]; t < w.indptr[i + 1]; ++t) {
      zeros.last_row[w.indices[t]] = std::max(zeros.last_row[w.indices[t]], i);
      zeros.row_end[i] = std::max(zeros.row_end[i], w.indices[t] + 1);
    }
  }
  int differing = 0;
  std::vector<double> work = a;
  differing += std::bit_cast<std::uint64_t>(detail::log_abs_determinant_in_place(work, n, &zeros)) != expected;
  work = a;
  differing +=
      std::bit_cast<std::uint64_t>(detail::log_abs_determinant_by_fill(work, n, w.indptr, w.indices, largest)) !=
      expected;
  work = a;
  differing +=
      std::bit_cast<std::uint64_t>(detail::log_abs_determinant_of_sparse(work, n, w.indptr, w.indices, largest)) !=
      expected;
  return differing;
}

// The lattice's weights with node i renumbered order[i].
geo_core::SpatialWeights renumbered(const geo_core::SpatialWeights& w, const std::vector<std::size_t>& order) {
  std::vector<std::uint64_t> from, to;
  std::vector<double> values;
  for (std::size_t i = 0; i < w.n_nodes; ++i) {
    for (std::size_t t = w.indptr[i]; t < w.indptr[i + 1]; ++t) {
      from.push_back(order[i]);
      to.push_back(order[w.indices[t]]);
      values.push_back(w.data[t]);
    }
  }
  return spatial_weights_from_triplets(w.n_nodes, w.n_nodes, from, to, values, false);
}

TEST(SolveLinearSystem, PivotsAndRefusals) {
  EXPECT_EQ(solve_linear_system(square(2, {0, 1, 1, 0}), {2, 3}), (std::vector<double>{3, 2}));
  EXPECT_EQ(error_of([] { solve_linear_system(square(2, {1, 2, 2, 4}), {1, 1}); }),
            "linear system is singular or ill-conditioned");
  const char* invalid = "linear system must be a finite non-empty square matrix";
  EXPECT_EQ(error_of([] { solve_linear_system(square(0, {}), {}); }), invalid);
  EXPECT_EQ(error_of([] { solve_linear_system(Matrix{{1, 2}, 1, 2}, {1}); }), invalid);
  EXPECT_EQ(error_of([] { solve_linear_system(square(1, {NAN}), {1}); }), invalid);
  EXPECT_EQ(error_of([] { solve_linear_system(square(1, {1}), {INFINITY}); }), invalid);
}

TEST(SolveLinearSystem, LargeSystemsSolveToRounding) {
  // Rows are eliminated in parallel above a size; the solution must still satisfy A x = b.
  const std::size_t n = 300;
  std::mt19937_64 engine(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> a(n * n), b(n);
  for (double& v : a) v = u(engine);
  for (std::size_t i = 0; i < n; ++i) a[i * n + i] += 20.0;
  for (double& v : b) v = u(engine);
  const std::vector<double> x = solve_linear_system(square(n, a), b);
  for (std::size_t i = 0; i < n; ++i) {
    double s = 0.0;
    for (std::size_t j = 0; j < n; ++j) s += a[i * n + j] * x[j];
    EXPECT_NEAR(s, b[i], 1e-12);
  }
}

TEST(SolveLinearSystem, SparseFiltersSolveBitForBitAsThePlainLoop) {
  const geo_core::SpatialWeights w = testing::lattice(12, 13);
  const std::size_t n = w.n_nodes;
  std::vector<double> a(n * n, 0.0), b(n);
  for (std::size_t i = 0; i < n; ++i) {
    a[i * n + i] = 1.0;
    for (std::size_t t = w.indptr[i]; t < w.indptr[i + 1]; ++t) a[i * n + w.indices[t]] -= w.data[t] * 0.7;
    b[i] = std::sin(static_cast<double>(i));
  }
  // The plain loop: ties keep the earliest row, zero factors skipped, columns c .. n-1.
  std::vector<double> pa = a, pb = b;
  double m = 0.0;
  for (double v : pa) m = std::max(m, std::fabs(v));
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t best = c;
    for (std::size_t r = c + 1; r < n; ++r) {
      if (std::fabs(pa[r * n + c]) > std::fabs(pa[best * n + c])) best = r;
    }
    for (std::size_t j = 0; j < n; ++j) std::swap(pa[c * n + j], pa[best * n + j]);
    std::swap(pb[c], pb[best]);
    const double pivot = pa[c * n + c];
    for (std::size_t j = c; j < n; ++j) pa[c * n + j] = pa[c * n + j] / pivot;
    pb[c] = pb[c] / pivot;
    for (std::size_t r = 0; r < n; ++r) {
      const double f = pa[r * n + c];
      if (r == c || f == 0.0) continue;
      for (std::size_t j = c; j < n; ++j) pa[r * n + j] = pa[r * n + j] - f * pa[c * n + j];
      pb[r] = pb[r] - f * pb[c];
    }
  }
  const std::vector<double> x = solve_linear_system(square(n, a), b);
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(std::bit_cast<std::uint64_t>(x[i]), std::bit_cast<std::uint64_t>(pb[i]));
}

TEST(LogAbsDeterminant, SmallCases) {
  EXPECT_DOUBLE_EQ(log_abs_determinant(square(2, {2, 0, 0, 3})), std::log(6.0));
  EXPECT_EQ(log_abs_determinant(square(2, {0, 1, 1, 0})), 0.0);
  EXPECT_EQ(log_abs_determinant(square(0, {})), 0.0);
  EXPECT_EQ(error_of([] { log_abs_determinant(square(1, {1e-300})); }),
            "linear system is singular or ill-conditioned");
  EXPECT_EQ(error_of([] { log_abs_determinant(square(1, {NAN})); }), "spatial log determinant is not finite");
}

TEST(LogAbsDeterminant, BlockedFactorisationIsBitwiseThePlainLoop) {
  // Orders below, at and across the block and parallel sizes, with repeated magnitudes so that the
  // later-row tie rule decides pivots.
  for (const std::size_t n : {1, 5, 63, 64, 65, 130, 257, 301}) {
    std::mt19937_64 engine(n);
    std::uniform_int_distribution<int> small(-3, 3);
    std::vector<double> a(n * n);
    for (double& v : a) v = static_cast<double>(small(engine)) / 4.0;
    for (std::size_t i = 0; i < n; ++i) a[i * n + i] += 2.0;
    const double expected = plain_log_abs_determinant(a, n);
    ASSERT_TRUE(std::isfinite(expected)) << n;
    const double got = log_abs_determinant(square(n, a));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(expected)) << n;
  }
}

TEST(LogAbsDeterminant, ZeroWorkOfSpatialFiltersIsSkippedWithoutChangingABit) {
  // I - vW on a lattice in its natural (banded) order, with the nodes shuffled within runs of 40
  // (a wider band) and shuffled throughout (fill-in spreads until the rest is factorised dense).
  const geo_core::SpatialWeights w = testing::lattice(17, 19);
  const std::size_t n = w.n_nodes;
  for (const std::size_t run : {std::size_t{1}, std::size_t{40}, n}) {
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    for (std::size_t b = 0; b < n; b += run) {
      std::shuffle(order.begin() + static_cast<std::ptrdiff_t>(b),
                   order.begin() + static_cast<std::ptrdiff_t>(std::min(n, b + run)), std::mt19937_64(12 + b));
    }
    const geo_core::SpatialWeights shuffled = renumbered(w, order);
    for (const double v : {-0.95, -0.3, 0.0, 0.45, 0.99}) {
      EXPECT_EQ(paths_differing_from_the_plain_loop(shuffled, v), 0) << v << " " << run;
    }
    // Through the likelihood: a constant design, so its residuals are written out here.
    const std::vector<double> z = testing::normals(n, 77);
    double total = 0.0;
    for (const double value : z) total += 1.0 * value;
    const double mean = total / static_cast<double>(n);
    std::vector<double> residuals(n);
    for (std::size_t i = 0; i < n; ++i) residuals[i] = z[i] - (0.0 + 1.0 * mean);
    const std::vector<double> ones(n, 1.0);
    for (const double v : {-0.9, 0.7}) {
      const double expected = gaussian_log_likelihood(residuals, plain_log_abs_determinant(filter_of(shuffled, v), n));
      const double got = concentrated_log_likelihood(accel::MatrixView<double>{ones, n, 1}, z, shuffled, v).log_likelihood;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(expected)) << v << " " << run;
    }
  }
}

TEST(LogAbsDeterminant, RowSwapsAfterFillInKeepEveryEntryOfDirectedFilters) {
  // Directed (non-symmetric) weights near the bound make partial pivoting swap rows after a row
  // has filled in past the extent it started with; the swap must carry those entries along.
  // Sizes below, at and across one block of columns, sparse and dense enough to be finished by
  // the blocked kernels.
  std::mt19937_64 engine(29);
  std::uniform_real_distribution<double> weight(0.0, 1.0);
  std::size_t trials = 0;
  for (const std::size_t n : {4, 9, 23, 64, 71, 150}) {
    for (int repeat = 0; repeat < 40; ++repeat) {
      std::vector<std::uint64_t> from, to;
      std::vector<double> values;
      const std::size_t edges = 1 + engine() % ((repeat % 4 == 3 ? 12 : 3) * n);
      for (std::size_t e = 0; e < edges; ++e) {
        const std::size_t i = engine() % n;
        const std::size_t j = engine() % n;
        if (i == j) continue;
        from.push_back(i);
        to.push_back(j);
        values.push_back(weight(engine));
      }
      if (values.empty()) continue;
      const geo_core::SpatialWeights w = spatial_weights_from_triplets(n, n, from, to, values, repeat % 2 == 0);
      double largest = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (std::size_t t = w.indptr[i]; t < w.indptr[i + 1]; ++t) sum += w.data[t];
        largest = std::max(largest, sum);
      }
      for (const double fraction : {-0.999, 0.6, 0.999}) {
        ASSERT_EQ(paths_differing_from_the_plain_loop(w, fraction / largest), 0)
            << "n " << n << " repeat " << repeat << " fraction " << fraction;
        ++trials;
      }
    }
  }
  EXPECT_GT(trials, 600u);
  // The smallest case written out: row 1 fills in at column 3 from row 0, then row 2 becomes
  // the pivot of column 1 (|-0.5 v| > 1 - (0.99 v)^2).
  const geo_core::SpatialWeights w =
      spatial_weights_from_triplets(4, 4, std::vector<std::uint64_t>{0, 0, 1, 2, 3}, std::vector<std::uint64_t>{1, 3, 0, 1, 2},
                                    std::vector<double>{0.99, 0.005, 0.99, 0.5, 0.3}, false);
  const SpatialCandidate at_bound = concentrated_log_likelihood(
      accel::MatrixView<double>{std::vector<double>{1, 1, 1, 1}, 4, 1}, std::vector<double>{1, 2, 0, 3}, w,
      0.999 / 0.995);
  EXPECT_EQ(at_bound.log_likelihood, gaussian_log_likelihood(std::vector<double>{-0.5, 0.5, -1.5, 1.5},
                                                              plain_log_abs_determinant(filter_of(w, 0.999 / 0.995), 4)));
}

// Gauss-Jordan on [A | I] exactly as written: every row, every column, every step.
std::vector<double> plain_inverse(const std::vector<double>& a, std::size_t n) {
  const std::size_t width = 2 * n;
  std::vector<double> g(n * width, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) g[i * width + j] = a[i * n + j];
    g[i * width + n + i] = 1.0;
  }
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t best = c;
    for (std::size_t r = c + 1; r < n; ++r) {
      if (std::fabs(g[r * width + c]) >= std::fabs(g[best * width + c])) best = r;
    }
    for (std::size_t j = 0; j < width; ++j) std::swap(g[c * width + j], g[best * width + j]);
    const double pivot = g[c * width + c];
    for (std::size_t j = 0; j < width; ++j) g[c * width + j] = g[c * width + j] / pivot;
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = g[r * width + c];
      for (std::size_t j = 0; j < width; ++j) g[r * width + j] = g[r * width + j] - f * g[c * width + j];
    }
  }
  return g;
}

TEST(GaussJordanInverse, ZeroWorkLeftOutKeepsEveryValue) {
  const geo_core::SpatialWeights w = testing::lattice(9, 11);
  const std::size_t n = w.n_nodes;
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937_64(13));
  for (const bool shuffled : {false, true}) {
    for (const double v : {-0.9, 0.35, 0.98}) {
      std::vector<double> a(n * n, 0.0);
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t pi = shuffled ? order[i] : i;
        a[pi * n + pi] = 1.0;
        for (std::size_t t = w.indptr[i]; t < w.indptr[i + 1]; ++t) {
          const std::size_t pj = shuffled ? order[w.indices[t]] : w.indices[t];
          a[pi * n + pj] = a[pi * n + pj] - w.data[t] * v;
        }
      }
      const std::vector<double> expected = plain_inverse(a, n);
      std::vector<double> got(n * 2 * n, 0.0);
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) got[i * 2 * n + j] = a[i * n + j];
        got[i * 2 * n + n + i] = 1.0;
      }
      detail::gauss_jordan_invert_in_place(got, n, 1e-12);
      std::size_t differing = 0;
      for (std::size_t k = 0; k < got.size(); ++k) {
        // Equal values; a zero may differ in sign only.
        if (!(got[k] == expected[k] && (got[k] == 0.0 || std::bit_cast<std::uint64_t>(got[k]) ==
                                                             std::bit_cast<std::uint64_t>(expected[k])))) {
          ++differing;
        }
      }
      EXPECT_EQ(differing, 0u) << v << " " << shuffled;
    }
  }
}

TEST(GaussJordanInverse, InvertsAndRefusesSingular) {
  const std::size_t n = 200;
  std::mt19937_64 engine(3);
  std::uniform_real_distribution<double> u(-0.01, 0.01);
  std::vector<double> a(n * n);
  for (double& v : a) v = u(engine);
  for (std::size_t i = 0; i < n; ++i) a[i * n + i] += 1.0;
  std::vector<double> augmented(n * 2 * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) augmented[i * 2 * n + j] = a[i * n + j];
    augmented[i * 2 * n + n + i] = 1.0;
  }
  detail::gauss_jordan_invert_in_place(augmented, n, 1e-12);
  for (std::size_t i = 0; i < n; i += 37) {
    for (std::size_t j = 0; j < n; j += 41) {
      double s = 0.0;
      for (std::size_t k = 0; k < n; ++k) s += a[i * n + k] * augmented[k * 2 * n + n + j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
    }
  }
  std::vector<double> singular = {1, 2, 1, 0, 2, 4, 0, 1};  // [[1, 2 | 1, 0], [2, 4 | 0, 1]]
  EXPECT_EQ(error_of([&] { detail::gauss_jordan_invert_in_place(singular, 2, 1e-12); }),
            "linear system is singular or ill-conditioned");
}

}  // namespace
}  // namespace vantrel::spatial_econ

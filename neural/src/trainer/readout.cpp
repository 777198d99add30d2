#include "vantrel/neural/trainer/readout.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "accel_bridge.hpp"
#include "numeric.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

namespace {

constexpr double ridge_penalty = 0.01;

// Rows first..last of A (whole rows) and of c, group by group, in sums of the run's own: runs of
// neighbouring rows share cache lines of A and c, and writing those group by group from several
// threads made the pool slower than one thread. `Dim` is the width when it is known at compile
// time (0 when not): a row of a known small width is a few unrolled vector instructions, where a
// loop of run-time length spends more on its own control than on the sums.
template <std::size_t Dim>
[[gnu::always_inline]] inline void accumulate_run(std::size_t first, std::size_t last, std::size_t dim,
                                                  const float* vectors, const double* supports,
                                                  const double* residuals, std::size_t groups, double* a, double* c) {
  const std::size_t width = Dim == 0 ? dim : Dim;
  const std::size_t rows = last - first;
  std::vector<double> buffer(rows * width + rows + width, 0.0);
  double* __restrict sums = buffer.data();                  // rows x width
  double* __restrict rhs = sums + rows * width;             // the rows' c
  double* __restrict v = rhs + rows;                        // the group's vector, widened once
  for (std::size_t g = 0; g < groups; ++g) {
    accel::check_interrupt_every(g, 256);
    const float* group = vectors + g * width;
    for (std::size_t k = 0; k < width; ++k) v[k] = static_cast<double>(group[k]);
    const double w = supports[g];
    const double wr = w * residuals[g];
    for (std::size_t i = 0; i < rows; ++i) {
      const double vi = v[first + i];
      const double wv = w * vi;
      double* __restrict row = sums + i * width;
      for (std::size_t j = 0; j < width; ++j) row[j] += wv * v[j];
      rhs[i] += wr * vi;
    }
  }
  std::copy(sums, sums + rows * width, a + first * width);
  std::copy(rhs, rhs + rows, c + first);
}

// Four doubles side by side; element-wise arithmetic on it is the scalar arithmetic per lane.
using Double4 = double __attribute__((vector_size(32)));
using Float4 = float __attribute__((vector_size(16)));

// As accumulate_run for a width that is a multiple of four and `Rows` rows, with the sums held in
// registers: the run is then bound by one addition per element and group, not by the round trip
// of every sum through memory.
template <std::size_t Dim, std::size_t Rows>
[[gnu::always_inline]] inline void accumulate_run_in_registers(std::size_t first, const float* vectors,
                                                               const double* supports, const double* residuals,
                                                               std::size_t groups, double* a, double* c) {
  constexpr std::size_t quads = Dim / 4;
  Double4 sums[Rows][quads] = {};
  double rhs[Rows] = {};
  for (std::size_t g = 0; g < groups; ++g) {
    const float* group = vectors + g * Dim;
    Double4 v[quads];
    double vd[Dim];
#pragma GCC unroll 16
    for (std::size_t q = 0; q < quads; ++q) {
      Float4 f;
      std::memcpy(&f, group + 4 * q, sizeof f);
      v[q] = __builtin_convertvector(f, Double4);
      std::memcpy(vd + 4 * q, &v[q], sizeof v[q]);
    }
    const double w = supports[g];
    const double wr = w * residuals[g];
#pragma GCC unroll 16
    for (std::size_t i = 0; i < Rows; ++i) {
      const double vi = vd[first + i];
      const double wv = w * vi;
#pragma GCC unroll 16
      for (std::size_t q = 0; q < quads; ++q) sums[i][q] += wv * v[q];
      rhs[i] += wr * vi;
    }
  }
#pragma GCC unroll 16
  for (std::size_t i = 0; i < Rows; ++i) {
    std::memcpy(a + (first + i) * Dim, sums[i], sizeof sums[i]);
    c[first + i] = rhs[i];
  }
}

// Rows first..last in slices of as many rows as keep the sums within eight vector registers.
template <std::size_t Dim>
[[gnu::always_inline]] inline void accumulate_run_in_slices(std::size_t first, std::size_t last, const float* vectors,
                                                            const double* supports, const double* residuals,
                                                            std::size_t groups, double* a, double* c) {
  constexpr std::size_t slice = Dim / 4 >= 8 ? 1 : std::min<std::size_t>(4, 8 / (Dim / 4));
  while (first < last) {
    accel::check_interrupt();
    const std::size_t rows = std::min(slice, last - first);
    if (rows >= 4 && slice >= 4) {
      accumulate_run_in_registers<Dim, (slice >= 4 ? 4 : 1)>(first, vectors, supports, residuals, groups, a, c);
    } else if (rows == 3 && slice >= 3) {
      accumulate_run_in_registers<Dim, (slice >= 3 ? 3 : 1)>(first, vectors, supports, residuals, groups, a, c);
    } else if (rows == 2 && slice >= 2) {
      accumulate_run_in_registers<Dim, (slice >= 2 ? 2 : 1)>(first, vectors, supports, residuals, groups, a, c);
    } else {
      accumulate_run_in_registers<Dim, 1>(first, vectors, supports, residuals, groups, a, c);
    }
    first += rows;
  }
}

template <std::size_t Dim>
[[gnu::always_inline]] inline bool accumulate_run_if_width(std::size_t first, std::size_t last, std::size_t dim,
                                                           const float* vectors, const double* supports,
                                                           const double* residuals, std::size_t groups, double* a,
                                                           double* c) {
  if (dim != Dim) return false;
  if constexpr (Dim % 4 == 0) {
    accumulate_run_in_slices<Dim>(first, last, vectors, supports, residuals, groups, a, c);
  } else {
    accumulate_run<Dim>(first, last, dim, vectors, supports, residuals, groups, a, c);
  }
  return true;
}

template <std::size_t... Dims>
[[gnu::always_inline]] inline void accumulate_run_of_width(std::index_sequence<Dims...>, std::size_t first,
                                                           std::size_t last, std::size_t dim, const float* vectors,
                                                           const double* supports, const double* residuals,
                                                           std::size_t groups, double* a, double* c) {
  const bool known =
      (accumulate_run_if_width<Dims + 1>(first, last, dim, vectors, supports, residuals, groups, a, c) || ...);
  if (!known) accumulate_run<0>(first, last, dim, vectors, supports, residuals, groups, a, c);
}

// Wider vector units only run more of the same products and sums side by side (no contraction),
// so every clone gives the same bits.
__attribute__((target_clones("avx2", "default"))) void accumulate_rows(
    std::size_t first, std::size_t last, std::size_t dim, std::span<const float> vectors,
    std::span<const double> supports, std::span<const double> residuals, double* a, double* c) {
  accumulate_run_of_width(std::make_index_sequence<16>(), first, last, dim, vectors.data(), supports.data(),
                          residuals.data(), supports.size(), a, c);
}

// Group by group, A[i][j] += (w v_i) v_j for j >= i and c[i] += (w r) v_i: every element is summed
// in group order. The rows are split into as many runs as the pool has threads, each run walking
// all groups for its own rows, so that the split changes no sum.
ReadoutSystem cpu_system(std::span<const float> vectors, std::size_t dim, std::span<const double> supports,
                         std::span<const double> residuals) {
  ReadoutSystem system{std::vector<double>(detail::allocatable<double>(dim * dim), 0.0),
                       std::vector<double>(dim, 0.0)};
  std::vector<double>& a = system.gram;
  std::vector<double>& c = system.rhs;
  // Runs of about equally many rows.
  const std::size_t runs = std::min<std::size_t>(dim, static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()));
  std::vector<std::size_t> starts;
  for (std::size_t r = 0; r <= runs; ++r) starts.push_back(r * dim / runs);
  tbb::parallel_for(std::size_t{0}, starts.size() - 1, [&](std::size_t run) {
    accumulate_rows(starts[run], starts[run + 1], dim, vectors, supports, residuals, a.data(), c.data());
  });
  for (std::size_t i = 0; i < dim; ++i) {
    for (std::size_t j = 0; j < i; ++j) a[i * dim + j] = a[j * dim + i];
    a[i * dim + i] += ridge_penalty;
  }
  return system;
}

// Row i of the inputs is component i of every group's sqrt(w) v; the weights are the groups'
// rows [sqrt(w) v, sqrt(w) r]; output row i is then row i of A without the ridge, then c[i].
ReadoutSystem accelerated_system(const accel::BackendSelection& selection, std::span<const float> vectors,
                                 std::size_t dim, std::span<const double> supports,
                                 std::span<const double> residuals) {
  const std::size_t groups = supports.size();
  const std::size_t width = dim + 1;
  FloatMatrix inputs = zero_matrix(dim, groups);
  FloatMatrix weights = zero_matrix(groups, width);
  for (std::size_t g = 0; g < groups; ++g) {
    const double root = std::sqrt(supports[g]);
    const float root_f = static_cast<float>(root);
    float* row = weights.values.data() + g * width;
    for (std::size_t i = 0; i < dim; ++i) {
      const float scaled = root_f * vectors[g * dim + i];
      inputs.values[i * groups + g] = scaled;
      row[i] = scaled;
    }
    row[dim] = static_cast<float>(root * residuals[g]);
  }
  const std::vector<float> biases(width, 0.0f);
  const FloatMatrix out = detail::dense_layer(selection, view_of(inputs), weights.values, biases);
  ReadoutSystem system{std::vector<double>(dim * dim), std::vector<double>(dim)};
  for (std::size_t i = 0; i < dim; ++i) {
    for (std::size_t j = 0; j < dim; ++j) system.gram[i * dim + j] = static_cast<double>(out.values[i * width + j]);
    system.gram[i * dim + i] += ridge_penalty;
    system.rhs[i] = static_cast<double>(out.values[i * width + dim]);
  }
  return system;
}

}  // namespace

ReadoutSystem readout_normal_equations(const accel::BackendSelection& selection, std::span<const float> vectors,
                                       std::size_t dim, std::span<const double> supports,
                                       std::span<const double> residuals) {
  const std::uint64_t workload = detail::saturating_mul(detail::saturating_mul(supports.size(), dim), dim);
  if (!detail::is_cpu(selection) && workload >= detail::accelerated_threshold) {
    return accelerated_system(selection, vectors, dim, supports, residuals);
  }
  return cpu_system(vectors, dim, supports, residuals);
}

std::optional<std::vector<double>> solve_readout_system(ReadoutSystem system, std::size_t n) {
  std::vector<double>& a = system.gram;
  std::vector<double>& c = system.rhs;
  constexpr double tiny = 1e-12;
  for (std::size_t k = 0; k < n; ++k) {
    accel::check_interrupt();
    std::size_t pivot = k;
    double largest = std::abs(a[k * n + k]);
    for (std::size_t r = k + 1; r < n; ++r) {
      const double candidate = std::abs(a[r * n + k]);
      if (candidate > largest) {
        largest = candidate;
        pivot = r;
      }
    }
    if (!(largest > tiny)) return std::nullopt;
    if (pivot != k) {
      for (std::size_t j = 0; j < n; ++j) std::swap(a[k * n + j], a[pivot * n + j]);
      std::swap(c[k], c[pivot]);
    }
    const double p = a[k * n + k];
    for (std::size_t j = k; j < n; ++j) a[k * n + j] /= p;
    c[k] /= p;
    for (std::size_t r = 0; r < n; ++r) {
      if (r == k) continue;
      const double factor = a[r * n + k];
      if (!(std::abs(factor) > tiny)) continue;
      for (std::size_t j = k; j < n; ++j) a[r * n + j] -= factor * a[k * n + j];
      c[r] -= factor * c[k];
    }
  }
  return std::move(c);
}

}  // namespace vantrel::neural

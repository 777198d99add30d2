#include "vantrel/neural/trainer/embedding_trainer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "accel_bridge.hpp"
#include "numeric.hpp"
#include "parallel.hpp"
#include "sample_groups.hpp"
#include "vantrel/accel/capacity.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/neural/error.hpp"
#include "vantrel/neural/splitmix.hpp"
#include "vantrel/neural/trainer/readout.hpp"

namespace vantrel::neural {

namespace {

constexpr int rounds = 24;

// A stream started from `s`: its state is the first output of a generator whose state is `s`.
SplitMix64 stream_from(std::uint64_t s) { return SplitMix64(SplitMix64(s).next()); }

// The output times 2^-64; an output of zero is replaced by the next one, whatever it is.
double uniform(SplitMix64& stream) {
  double u = static_cast<double>(stream.next()) * 0x1p-64;
  if (!(u > 0.0)) u = static_cast<double>(stream.next()) * 0x1p-64;
  return u;
}

// Single-precision squares summed in double.
double squared_norm(std::span<const float> x) {
  double sum = 0.0;
  for (const float v : x) sum += static_cast<double>(v * v);
  return sum;
}

// One vector step over groups begin..end: each group's vector becomes the minimiser of
// w (y - b - x.v)^2 + lambda |v - p|^2 in closed form, and its projection x.v (summed in double
// over the components) is kept for the intercept. `Dim` is the width when known at compile time
// (0 when not): the few components of a narrow vector then unroll into vector instructions
// instead of loops whose control costs more than their arithmetic.
struct VectorStep {
  const double* supports;
  const double* means;
  const float* priors;
  const double* x;  // the readout direction, widened
  double intercept;
  double lambda;
  double x_norm2;  // |x|^2, single-precision squares summed in double
  float* vectors;
  double* projections;
};

template <std::size_t Dim>
[[gnu::always_inline]] inline void vector_step_run(const VectorStep& step, std::size_t dim, std::size_t begin,
                                                   std::size_t end) {
  const std::size_t width = Dim == 0 ? dim : Dim;
  const double lambda = step.lambda;
  const double* __restrict x = step.x;
  std::vector<double> scratch(Dim == 0 ? width : 0);
  double fixed[Dim == 0 ? 1 : Dim];
  double* __restrict r = Dim == 0 ? scratch.data() : fixed;
  for (std::size_t g = begin; g < end; ++g) {
    const double w = step.supports[g];
    const double wy = w * (step.means[g] - step.intercept);
    const float* __restrict p = step.priors + g * width;
    for (std::size_t i = 0; i < width; ++i) r[i] = lambda * static_cast<double>(p[i]) + wy * x[i];
    double h = 0.0;
    for (std::size_t i = 0; i < width; ++i) h += x[i] * r[i];
    const double d = step.x_norm2 > 0.0 ? (w * step.x_norm2 + lambda) * lambda : lambda * lambda;
    float* __restrict v = step.vectors + g * width;
    for (std::size_t i = 0; i < width; ++i) v[i] = static_cast<float>(r[i] / lambda - x[i] * w * h / d);
    double xv = 0.0;
    for (std::size_t k = 0; k < width; ++k) xv += x[k] * static_cast<double>(v[k]);
    step.projections[g] = xv;
  }
}

// Four doubles side by side; element-wise arithmetic on it is the scalar arithmetic per lane.
using Double4 = double __attribute__((vector_size(32)));
using Float4 = float __attribute__((vector_size(16)));

// As vector_step_run for four groups at once, one per lane: each lane runs exactly the scalar
// sequence of its group (the sums over components stay in component order), while four groups'
// chains of dependent additions and divisions overlap.
template <std::size_t Dim>
[[gnu::always_inline]] inline void vector_step_four(const VectorStep& step, std::size_t g) {
  const double lambda = step.lambda;
  Double4 w, means;
  std::memcpy(&w, step.supports + g, sizeof w);
  std::memcpy(&means, step.means + g, sizeof means);
  const Double4 wy = w * (means - step.intercept);
  const float* p = step.priors + g * Dim;
  Double4 r[Dim];
  Double4 h = {};
#pragma GCC unroll 16
  for (std::size_t i = 0; i < Dim; ++i) {
    const Double4 prior = {p[i], p[Dim + i], p[2 * Dim + i], p[3 * Dim + i]};
    r[i] = lambda * prior + wy * step.x[i];
    h += step.x[i] * r[i];
  }
  const Double4 d = step.x_norm2 > 0.0 ? (w * step.x_norm2 + lambda) * lambda : Double4{} + lambda * lambda;
  float* v = step.vectors + g * Dim;
  Double4 xv = {};
#pragma GCC unroll 16
  for (std::size_t i = 0; i < Dim; ++i) {
    const Float4 value = __builtin_convertvector(r[i] / lambda - step.x[i] * w * h / d, Float4);
    v[i] = value[0];
    v[Dim + i] = value[1];
    v[2 * Dim + i] = value[2];
    v[3 * Dim + i] = value[3];
    xv += step.x[i] * __builtin_convertvector(value, Double4);
  }
  std::memcpy(step.projections + g, &xv, sizeof xv);
}

template <std::size_t Dim>
[[gnu::always_inline]] inline bool vector_step_if_width(const VectorStep& step, std::size_t dim, std::size_t begin,
                                                        std::size_t end) {
  if (dim != Dim) return false;
  std::size_t g = begin;
  for (; g + 4 <= end; g += 4) vector_step_four<Dim>(step, g);
  vector_step_run<Dim>(step, dim, g, end);
  return true;
}

template <std::size_t... Dims>
[[gnu::always_inline]] inline void vector_step_of_width(std::index_sequence<Dims...>, const VectorStep& step,
                                                        std::size_t dim, std::size_t begin, std::size_t end) {
  const bool known = (vector_step_if_width<Dims + 1>(step, dim, begin, end) || ...);
  if (!known) vector_step_run<0>(step, dim, begin, end);
}

// Wider vector units run the same operations side by side (no contraction, no reordering), so
// every clone gives the same bits.
__attribute__((target_clones("avx2", "default"))) void vector_step(const VectorStep& step, std::size_t dim,
                                                                   std::size_t begin, std::size_t end) {
  vector_step_of_width(std::make_index_sequence<16>(), step, dim, begin, end);
}

}  // namespace

EmbeddingTable train_embedding_table(std::span<const std::uint64_t> ids, std::span<const float> target,
                                     std::size_t dim, ArtifactFallbackKind fallback,
                                     std::optional<std::uint64_t> random_state, double support_prior_strength,
                                     std::optional<std::string_view> backend) {
  const accel::BackendSelection selection = detail::select_backend(backend, accel::AcceleratorOperation::Dense);
  if (dim == 0) throw_invalid_argument("embedding dimension must be positive");
  const double lambda = support_prior_strength;
  if (!(std::isfinite(lambda) && lambda > 0.0)) throw_invalid_argument("prior_strength must be positive and finite");
  if (ids.size() != target.size()) throw_invalid_argument("ids and target must have the same length");
  for (const float t : target) {
    if (!std::isfinite(t)) throw_invalid_argument("target values must be finite");
  }
  const std::uint64_t seed = random_state.value_or(default_embedding_seed);

  const detail::SampleGroups groups = detail::group_samples(ids, target);
  const std::size_t count = groups.ids.size();
  // The priors, the vectors trained from them and the table made of them: three values a cell.
  accel::require_capacity("dim " + std::to_string(dim) + " over " + std::to_string(count) + " ids", {count, dim, 3},
                          sizeof(float));
  const std::size_t cells = count * dim;
  std::vector<float> priors(cells);
  std::vector<float> vectors;

  if (count > 0) {
    detail::parallel_blocks(count, detail::grain_for(dim * 4), [&](std::size_t begin, std::size_t end) {
      accel::check_interrupt();
      for (std::size_t g = begin; g < end; ++g) {
        SplitMix64 stream = stream_from(groups.ids[g] ^ seed);
        for (std::size_t k = 0; k < dim; ++k) {
          priors[g * dim + k] = (static_cast<float>(uniform(stream)) - 0.5f) * 0.2f;
        }
      }
    });
    vectors = priors;

    // The readout direction starts at the support-weighted mean prior, jittered off any symmetry.
    std::vector<float> x(dim, 0.0f);
    double total_support = 0.0;
    for (std::size_t g = 0; g < count; ++g) {
      accel::check_interrupt_every(g, 4096);
      const float w = static_cast<float>(groups.supports[g]);
      for (std::size_t k = 0; k < dim; ++k) x[k] += w * priors[g * dim + k];
      total_support += groups.supports[g];
    }
    const float total_f = static_cast<float>(total_support);
    for (float& v : x) v /= total_f;
    if (squared_norm(x) < 1e-12) {
      std::fill(x.begin(), x.end(), 0.0f);
      x[0] = 1.0f;
    }
    SplitMix64 jitter_stream = stream_from(seed);
    const float jitter = static_cast<float>(uniform(jitter_stream)) * 0.05f;
    x[0] += jitter;
    for (std::size_t k = 1; k < dim; ++k) x[k] += jitter / static_cast<float>(k);
    if (const double norm2 = squared_norm(x); norm2 != 0.0) {
      const double scale = 1.0 / std::sqrt(norm2);
      for (float& v : x) v = static_cast<float>(static_cast<double>(v) * scale);
    }

    const double n = static_cast<double>(ids.size());
    double b = 0.0;
    for (std::size_t g = 0; g < count; ++g) b += groups.means[g] * groups.supports[g];
    b /= n;

    std::vector<double> residuals(count);
    std::vector<double> projections(count);
    for (int round = 0; round < rounds; ++round) {
      accel::check_interrupt();
      const std::vector<double> xd(x.begin(), x.end());
      const VectorStep step{groups.supports.data(), groups.means.data(), priors.data(), xd.data(), b, lambda,
                            squared_norm(x),         vectors.data(),      projections.data()};
      detail::parallel_blocks(count, detail::grain_for(dim * 8), [&](std::size_t begin, std::size_t end) {
        vector_step(step, dim, begin, end);
      });
      double intercept = 0.0;
      for (std::size_t g = 0; g < count; ++g) intercept += groups.supports[g] * (groups.means[g] - projections[g]);
      b = intercept / n;
      for (std::size_t g = 0; g < count; ++g) residuals[g] = groups.means[g] - b;
      ReadoutSystem system = readout_normal_equations(selection, vectors, dim, groups.supports, residuals);
      if (auto solution = solve_readout_system(std::move(system), dim)) {
        for (std::size_t k = 0; k < dim; ++k) x[k] = static_cast<float>((*solution)[k]);
      }
    }
  }

  std::vector<EmbeddingRow> rows(count);
  detail::parallel_blocks(count, detail::grain_for(dim + 8), [&](std::size_t begin, std::size_t end) {
    for (std::size_t g = begin; g < end; ++g) {
      std::vector<float> values(vectors.begin() + static_cast<std::ptrdiff_t>(g * dim),
                                vectors.begin() + static_cast<std::ptrdiff_t>((g + 1) * dim));
      for (float& v : values) v = std::clamp(v, -1.0f, 1.0f);
      rows[g] = EmbeddingRow{groups.ids[g], std::move(values)};
    }
  });
  return load_embedding_table(build_embedding_table_artifact(dim, std::move(rows), fallback));
}

}  // namespace vantrel::neural

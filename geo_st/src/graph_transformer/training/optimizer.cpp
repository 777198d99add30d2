#include "vantrel/geo_st/graph_transformer/training/optimizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#endif

#include "graph_transformer/training/dense_parallel.hpp"
#include "vantrel/accel/error.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/geo_st/error.hpp"
#include "vantrel/geo_st/graph_transformer/layout.hpp"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VANTREL_ADAM_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define VANTREL_ADAM_CLONES
#endif

namespace vantrel::geo_st {

namespace {

constexpr std::size_t accelerated_parameters = 16384;

// The bias corrections of step t.
struct Corrections {
  double first = 1.0;
  double second = 1.0;
  explicit Corrections(std::uint64_t t)
      : first(1.0 - std::pow(0.9, static_cast<double>(t))), second(1.0 - std::pow(0.999, static_cast<double>(t))) {}
};

inline void update(double& p, double& m, double& v, double g, double learning_rate, double weight_decay,
                   const Corrections& c, WeightDecayForm decay) {
  double seen = g;  // what both moments take in
  if (decay == WeightDecayForm::Decoupled) {
    p = p - learning_rate * weight_decay * p;
  } else {
    seen = g + weight_decay * p;
  }
  m = 0.9 * m + 0.1 * seen;
  v = 0.999 * v + 0.001 * seen * seen;
  p = p - ((m / c.first) * learning_rate) / (std::sqrt(v / c.second) + 1e-8);
}

enum Role : std::uint8_t { Local = 0, Shared = 1, Frozen = 2 };

// One role per parameter: frozen before shared before local.
std::vector<std::uint8_t> parameter_roles(const TrainableGraphTransformerState& state, std::size_t count,
                                          bool with_segments, std::span<const ParameterRange> frozen) {
  std::vector<std::uint8_t> roles(count, Local);
  if (with_segments) {
    for (const ParameterSegment& segment : shared_parameter_segments(state)) {
      std::fill(roles.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(segment.start, count)),
                roles.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(segment.end, count)), Shared);
    }
  }
  for (const auto& [start, end] : frozen) {
    std::fill(roles.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(start, count)),
              roles.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(end, count)), Frozen);
  }
  return roles;
}

// Entries [first, last) side by side. The parameters a profile never reads shrink under the decay
// step after step until they pass through the subnormal numbers, which the processor handles one
// instruction at a time in microcode: eight entries to an instruction and every core taking its
// share keep that phase of a fit short. Each entry's arithmetic is the same whatever runs it.
VANTREL_ADAM_CLONES
void update_range(double* __restrict p, double* __restrict m, double* __restrict v, const double* __restrict g,
                  std::size_t first, std::size_t last, double learning_rate, double weight_decay, Corrections c,
                  WeightDecayForm decay) {
  if (decay == WeightDecayForm::Decoupled) {
    for (std::size_t i = first; i < last; ++i) {
      update(p[i], m[i], v[i], g[i], learning_rate, weight_decay, c, WeightDecayForm::Decoupled);
    }
  } else {
    for (std::size_t i = first; i < last; ++i) {
      update(p[i], m[i], v[i], g[i], learning_rate, weight_decay, c, WeightDecayForm::InGradient);
    }
  }
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VANTREL_SCALED_ADAM 1
#define VANTREL_AVX512DQ __attribute__((target("avx512f,avx512dq")))

// The parameters a profile never reads (gradient exactly +0) shrink under the decay into the
// subnormal numbers and circle there to the end of a fit, and every instruction touching one is
// finished in microcode. For such an entry the step is computed exactly on its values times
// 2^1074, which are whole numbers below 2^53: normal doubles, with which every product, quotient
// and sum of the step is taken again, each rounding to the subnormal grid reproduced from the
// rounded result and its exact error (an fma), ties to even, signs of zero kept. The results are
// the step's own bits (see the optimizer tests).

// The whole number nearest to x + e (x rounded, e its exact error), ties to even; a zero keeps x's
// sign.
VANTREL_AVX512DQ inline __m512d scaled_nearest(__m512d x, __m512d e) {
  const __m512d r = _mm512_maskz_roundscale_pd(0xFF, x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m512d half = _mm512_set1_pd(0.5);
  const __mmask8 tie = _mm512_cmp_pd_mask(_mm512_abs_pd(_mm512_sub_pd(x, r)), half, _CMP_EQ_OQ);
  const __mmask8 up = tie & _mm512_cmp_pd_mask(e, _mm512_setzero_pd(), _CMP_GT_OQ);
  const __mmask8 down = tie & _mm512_cmp_pd_mask(e, _mm512_setzero_pd(), _CMP_LT_OQ);
  __m512d out = _mm512_mask_add_pd(r, up, x, half);
  out = _mm512_mask_sub_pd(out, down, x, half);
  const __mmask8 zero = _mm512_cmp_pd_mask(out, _mm512_setzero_pd(), _CMP_EQ_OQ);
  return _mm512_mask_mov_pd(out, zero, _mm512_and_pd(x, _mm512_set1_pd(-0.0)));
}

VANTREL_AVX512DQ inline __m512d scaled_product(__m512d a, __m512d b) {
  const __m512d x = _mm512_mul_pd(a, b);
  return scaled_nearest(x, _mm512_fmsub_pd(a, b, x));
}

VANTREL_AVX512DQ inline __m512d scaled_quotient(__m512d n, __m512d d) {
  const __m512d x = _mm512_div_pd(n, d);
  return scaled_nearest(x, _mm512_fnmadd_pd(x, d, n));
}

// x 2^1074 for doubles with a zero exponent field.
VANTREL_AVX512DQ inline __m512d scaled_up(__m512d x) {
  const __m512i mantissa = _mm512_and_si512(_mm512_castpd_si512(x), _mm512_set1_epi64(0x000FFFFFFFFFFFFFLL));
  return _mm512_or_pd(_mm512_cvtepi64_pd(mantissa), _mm512_and_pd(x, _mm512_set1_pd(-0.0)));
}

// x 2^-1074 for doubles x 2^1074 exact: below 2^53 the bits are the whole number's; above, two
// exact halvings of the exponent (taken on a stand-in where x is small, whose products would be
// subnormal themselves).
VANTREL_AVX512DQ inline __m512d scaled_down(__m512d x) {
  const __m512d magnitude = _mm512_abs_pd(x);
  const __mmask8 small = _mm512_cmp_pd_mask(magnitude, _mm512_set1_pd(0x1p53), _CMP_LT_OQ);
  const __m512d direct =
      _mm512_or_pd(_mm512_castsi512_pd(_mm512_cvttpd_epu64(magnitude)), _mm512_and_pd(x, _mm512_set1_pd(-0.0)));
  const __m512d scale = _mm512_set1_pd(0x1p-537);
  const __m512d large = _mm512_mask_mov_pd(x, small, _mm512_set1_pd(0x1p60));
  return _mm512_mask_mov_pd(_mm512_mul_pd(_mm512_mul_pd(large, scale), scale), small, direct);
}

// update_range with decay in the gradient and the first correction exactly 1, for learning rates
// and decays in (0, 1].
VANTREL_AVX512DQ void update_range_scaled(double* __restrict p, double* __restrict m, double* __restrict v,
                                          const double* __restrict g, std::size_t first, std::size_t last,
                                          double learning_rate, double weight_decay, Corrections c) {
  const __m512d lr = _mm512_set1_pd(learning_rate), wd = _mm512_set1_pd(weight_decay);
  const __m512d second = _mm512_set1_pd(c.second), epsilon = _mm512_set1_pd(1e-8);
  const __m512d zero = _mm512_setzero_pd();
  const __m512i exponent = _mm512_set1_epi64(0x7FF0000000000000LL);
  std::size_t i = first;
  for (; i + 8 <= last; i += 8) {
    const __m512d P = _mm512_loadu_pd(p + i), M = _mm512_loadu_pd(m + i), V = _mm512_loadu_pd(v + i);
    const __m512d G = _mm512_loadu_pd(g + i);
    // Gradients +0, parameters and first moments subnormal or zero, second moments zero or far
    // above the subnormals (their steps stay normal).
    const __mmask8 quiet =
        _mm512_cmpeq_epi64_mask(_mm512_castpd_si512(G), _mm512_setzero_si512()) &
        _mm512_testn_epi64_mask(_mm512_castpd_si512(P), exponent) & _mm512_testn_epi64_mask(_mm512_castpd_si512(M), exponent) &
        (_mm512_cmp_pd_mask(V, zero, _CMP_EQ_OQ) |
         (_mm512_cmp_pd_mask(V, _mm512_set1_pd(0x1p-1000), _CMP_GE_OQ) &
          _mm512_cmp_pd_mask(V, _mm512_set1_pd(1.7976931348623157e308), _CMP_LE_OQ)));
    if (quiet == 0xFF) {
      const __m512d Ps = scaled_up(P), Ms = scaled_up(M);
      // seen = +0 + wd p; its square (times 0.001) lies below the subnormals: +0.
      const __m512d S = _mm512_add_pd(zero, scaled_product(wd, Ps));
      const __m512d M2 = _mm512_add_pd(scaled_product(_mm512_set1_pd(0.9), Ms), scaled_product(_mm512_set1_pd(0.1), S));
      const __m512d V2 = _mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(0.999), V), zero);
      const __m512d N = scaled_product(M2, lr);  // m / 1.0 is m
      const __m512d D = _mm512_add_pd(_mm512_maskz_sqrt_pd(0xFF, _mm512_div_pd(V2, second)), epsilon);
      const __m512d P2 = _mm512_sub_pd(Ps, scaled_quotient(N, D));
      _mm512_storeu_pd(p + i, scaled_down(P2));
      _mm512_storeu_pd(m + i, scaled_down(M2));
      _mm512_storeu_pd(v + i, V2);
      continue;
    }
    const __m512d seen = _mm512_add_pd(G, _mm512_mul_pd(wd, P));
    const __m512d M2 = _mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(0.9), M), _mm512_mul_pd(_mm512_set1_pd(0.1), seen));
    const __m512d V2 = _mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(0.999), V),
                                     _mm512_mul_pd(_mm512_mul_pd(_mm512_set1_pd(0.001), seen), seen));
    const __m512d N = _mm512_mul_pd(_mm512_div_pd(M2, _mm512_set1_pd(c.first)), lr);
    const __m512d D = _mm512_add_pd(_mm512_maskz_sqrt_pd(0xFF, _mm512_div_pd(V2, second)), epsilon);
    _mm512_storeu_pd(p + i, _mm512_sub_pd(P, _mm512_div_pd(N, D)));
    _mm512_storeu_pd(m + i, M2);
    _mm512_storeu_pd(v + i, V2);
  }
  for (; i < last; ++i) update(p[i], m[i], v[i], g[i], learning_rate, weight_decay, c, WeightDecayForm::InGradient);
}

bool scaled_steps_available() {
  static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  return available;
}
#endif

void update_entries(TrainableGraphTransformerState& state, std::span<const double> gradient, std::size_t first,
                    std::size_t last, double learning_rate, double weight_decay, const Corrections& c,
                    WeightDecayForm decay) {
#ifdef VANTREL_SCALED_ADAM
  const bool scaled = decay == WeightDecayForm::InGradient && c.first == 1.0 && learning_rate > 0.0 &&
                      learning_rate <= 1.0 && weight_decay > 0.0 && weight_decay <= 1.0 &&
                      std::isnormal(learning_rate) && std::isnormal(weight_decay) && std::isnormal(c.second) &&
                      scaled_steps_available();
#else
  const bool scaled = false;
#endif
  constexpr std::size_t grain = 16384;
  double* p = state.parameters.data();
  double* m = state.first_moment.data();
  double* v = state.second_moment.data();
  dense_for((last - first + grain - 1) / grain, 1, [&](std::size_t begin, std::size_t end) {
    const std::size_t from = first + begin * grain, to = std::min(last, first + end * grain);
#ifdef VANTREL_SCALED_ADAM
    if (scaled) {
      update_range_scaled(p, m, v, gradient.data(), from, to, learning_rate, weight_decay, c);
      return;
    }
#endif
    update_range(p, m, v, gradient.data(), from, to, learning_rate, weight_decay, c, decay);
  });
}

void plain_cpu_step(TrainableGraphTransformerState& state, std::span<const double> gradient, double learning_rate,
                    double weight_decay, std::span<const ParameterRange> frozen, WeightDecayForm decay) {
  const std::uint64_t t = state.steps + 1;
  state.steps = t;
  const Corrections c(t);
  // The stretches between the frozen ranges.
  std::size_t at = 0;
  for (const auto& [start, end] : frozen) {
    const std::size_t stop = std::min<std::uint64_t>(start, gradient.size());
    if (stop > at) update_entries(state, gradient, at, stop, learning_rate, weight_decay, c, decay);
    at = std::max<std::size_t>(at, std::min<std::uint64_t>(end, gradient.size()));
  }
  if (at < gradient.size()) update_entries(state, gradient, at, gradient.size(), learning_rate, weight_decay, c, decay);
}

void plain_accelerated_step(TrainableGraphTransformerState& state, std::span<const double> gradient,
                            const ComputeBackendSelection& backend, double learning_rate, double weight_decay,
                            std::span<const ParameterRange> frozen, WeightDecayForm decay) {
  const std::uint64_t t = state.steps + 1;
  std::vector<float> parameters(state.parameters.begin(), state.parameters.end());
  // The device's step adds its decay to the gradient; a decoupled one shrinks the copies first
  // (in double precision) and hands the device no decay.
  if (decay == WeightDecayForm::Decoupled) {
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      const double p = state.parameters[i];
      parameters[i] = static_cast<float>(p - learning_rate * weight_decay * p);
    }
    weight_decay = 0.0;
  }
  std::vector<float> first(state.first_moment.begin(), state.first_moment.end());
  std::vector<float> second(state.second_moment.begin(), state.second_moment.end());
  const std::vector<float> narrowed(gradient.begin(), gradient.end());
  try {
    accel::accelerator_adamw(backend, parameters, first, second, narrowed, static_cast<float>(learning_rate),
                             static_cast<float>(weight_decay), t);
  } catch (const accel::AcceleratorError& error) {
    throw GeoStError::invalid_backend(error.message());
  }
  const std::vector<std::uint8_t> roles = parameter_roles(state, parameters.size(), false, frozen);
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (roles[i] == Frozen) continue;
    state.parameters[i] = parameters[i];
    state.first_moment[i] = first[i];
    state.second_moment[i] = second[i];
  }
  state.steps = t;
}

void split_step(TrainableGraphTransformerState& state, std::span<const double> gradient, double learning_rate,
                double weight_decay, std::span<const ParameterRange> frozen, WeightDecayForm decay) {
  const std::vector<std::uint8_t> roles = parameter_roles(state, gradient.size(), true, frozen);
  const std::uint64_t t_shared = state.freeze_shared ? state.shared_steps : state.shared_steps + 1;
  const std::uint64_t t_local = state.local_steps + 1;
  const Corrections shared(t_shared);
  const Corrections local(t_local);
  double* p = state.parameters.data();
  double* m = state.first_moment.data();
  double* v = state.second_moment.data();
  for (std::size_t i = 0; i < gradient.size(); ++i) {
    const double g = gradient[i];
    if (roles[i] == Frozen || g == 0.0) continue;
    if (roles[i] == Shared) {
      if (!state.freeze_shared) update(p[i], m[i], v[i], g, learning_rate, weight_decay, shared, decay);
    } else {
      update(p[i], m[i], v[i], g, learning_rate, weight_decay, local, decay);
    }
  }
  state.shared_steps = t_shared;
  state.local_steps = t_local;
  state.steps = std::max({state.steps, state.shared_steps, state.local_steps});
}

}  // namespace

void adamw_step(TrainableGraphTransformerState& state, std::span<const double> gradient,
                const ComputeBackendSelection& backend, double learning_rate, double weight_decay,
                std::span<const ParameterRange> frozen, WeightDecayForm decay) {
  if (state.split_step_counters) {
    split_step(state, gradient, learning_rate, weight_decay, frozen, decay);
  } else if (is_cpu_selection(backend) || state.parameters.size() < accelerated_parameters) {
    plain_cpu_step(state, gradient, learning_rate, weight_decay, frozen, decay);
  } else {
    plain_accelerated_step(state, gradient, backend, learning_rate, weight_decay, frozen, decay);
  }
}

}  // namespace vantrel::geo_st

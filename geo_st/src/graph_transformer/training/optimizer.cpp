#include "vantrel/geo_st/graph_transformer/training/optimizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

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

void update_entries(TrainableGraphTransformerState& state, std::span<const double> gradient, std::size_t first,
                    std::size_t last, double learning_rate, double weight_decay, const Corrections& c,
                    WeightDecayForm decay) {
  constexpr std::size_t grain = 16384;
  double* p = state.parameters.data();
  double* m = state.first_moment.data();
  double* v = state.second_moment.data();
  dense_for((last - first + grain - 1) / grain, 1, [&](std::size_t begin, std::size_t end) {
    update_range(p, m, v, gradient.data(), first + begin * grain, std::min(last, first + end * grain), learning_rate,
                 weight_decay, c, decay);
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

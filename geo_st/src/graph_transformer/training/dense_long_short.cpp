// The long-short fusion profile's supervised sample: three views of every node fused into its
// representation. The long trend is a dilated convolution over the node's frozen patch encoding;
// the periodic view takes the encoder's states one short and one long lag before the end of the
// history through graph convolutions; the short view is a causal gated graph convolution network
// over the recent window. The encoding enters as constants: no gradient reaches the encoder.

#include "graph_transformer/training/dense_long_short.hpp"

#include <algorithm>
#include <cmath>

#include "graph_transformer/training/dense_profiles.hpp"
#include "vantrel/geo_st/graph_transformer/tape.hpp"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VANTREL_LONG_SHORT_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define VANTREL_LONG_SHORT_CLONES
#endif

namespace vantrel::geo_st {

namespace {

constexpr std::size_t long_trend_stages = 4;
constexpr double gelu_cube = 0.044715;
constexpr double gelu_scale = 0.7978845608028654;

// The periodic view of lag q: the 7h -> h map of the lagged state and its six diffusions, then
// dropout.
struct PeriodicConvolution {
  DenseVector state;      // n x h, constant
  AdaptiveSupport adaptive;
  DenseVector diffused;   // 6 x n x h
  DenseVector inputs;     // n x 7h
  std::vector<unsigned char> kept;
  DenseVector out;        // n x h
};

// One node's long-trend convolution, stage by stage.
struct TrendStage {
  std::size_t inputs = 0;   // positions of its input
  std::size_t outputs = 0;
  std::size_t pooled = 0;
  DenseVector x;       // inputs x h
  DenseVector sums;    // outputs x h, before the GELU
  DenseVector lifted, squashed;  // outputs x h, the GELU's
  DenseVector y;       // outputs x h
};

struct NodeTrend {
  TrendStage stages[long_trend_stages];
  DenseVector trend;  // h
};

// acc[col] += w[u][col] x[u] for u ascending, every column side by side.
VANTREL_LONG_SHORT_CLONES
void trend_tap(const double* __restrict w, const double* __restrict x, std::size_t h, double* __restrict acc) {
  for (std::size_t u = 0; u < h; ++u) {
    const double xu = x[u];
    const double* row = w + u * h;
    for (std::size_t col = 0; col < h; ++col) acc[col] = acc[col] + row[col] * xu;
  }
}

// w_adjoint[u][col] += a[col] x[u].
VANTREL_LONG_SHORT_CLONES
void trend_tap_parameters(const double* __restrict a, const double* __restrict x, std::size_t h,
                          double* __restrict w_adjoint) {
  for (std::size_t u = 0; u < h; ++u) {
    const double xu = x[u];
    double* row = w_adjoint + u * h;
    for (std::size_t col = 0; col < h; ++col) row[col] = row[col] + a[col] * xu;
  }
}

// x_adjoint[u] += a w[u][col], with the column's weights w_col[u] = w[u][col].
VANTREL_LONG_SHORT_CLONES
void trend_tap_inputs(double a, const double* __restrict w_col, std::size_t h, double* __restrict x_adjoint) {
  for (std::size_t u = 0; u < h; ++u) x_adjoint[u] = x_adjoint[u] + a * w_col[u];
}

double gelu(double v, double& lifted, double& squashed) {
  const double cube = (v * v) * v;
  const double inner = v + gelu_cube * cube;
  squashed = std::tanh(gelu_scale * inner);
  lifted = 1.0 + squashed;
  return 0.5 * (v * lifted);
}

// The GELU's reverse: its nodes from the last back, v's own uses gathered latest first.
double gelu_reverse(double g, double v, double lifted, double squashed) {
  const double product = g * 0.5;
  double a = product * lifted;
  const double lifted_adjoint = product * v;
  const double inner = (lifted_adjoint * (1.0 - squashed * squashed)) * gelu_scale;
  a = a + inner;
  const double cube = inner * gelu_cube;
  const double square = cube * v;
  a = a + cube * (v * v);
  a = a + square * v;
  a = a + square * v;
  return a;
}

void trend_forward(const DenseWindow& w, const float* encoding, std::size_t node, std::uint64_t patches,
                   NodeTrend& t) {
  const std::size_t n = w.n, h = w.h;
  const std::uint64_t slot_size = 3 * h * h + h;
  DenseVector x(patches * h);
  for (std::uint64_t q = 0; q < patches; ++q) {
    for (std::size_t u = 0; u < h; ++u) x[q * h + u] = encoding[(q * n + node) * h + u];
  }
  for (std::size_t s = 0; s < long_trend_stages; ++s) {
    TrendStage& stage = t.stages[s];
    const std::size_t dilation = std::size_t{1} << s;
    const double* slot = w.p + w.e[17] + s * slot_size;
    const std::size_t m = x.size() / h;
    stage.inputs = m;
    stage.outputs = m - m / 2;
    stage.pooled = stage.outputs - stage.outputs / 2;
    stage.x = std::move(x);
    stage.sums.resize(stage.outputs * h);
    stage.lifted.resize(stage.outputs * h);
    stage.squashed.resize(stage.outputs * h);
    stage.y.resize(stage.outputs * h);
    for (std::size_t j = 0; j < stage.outputs; ++j) {
      const std::size_t centre = 2 * j;
      double* acc = &stage.sums[j * h];
      std::copy_n(slot + 3 * h * h, h, acc);
      // Each column adds its taps' terms in order: the earlier position, the centre, the later.
      auto tap = [&](std::size_t weights, std::size_t position) {
        trend_tap(slot + weights, &stage.x[position * h], h, acc);
      };
      if (centre >= dilation) tap(0, centre - dilation);
      tap(h * h, centre);
      if (centre + dilation < m) tap(2 * h * h, centre + dilation);
      for (std::size_t col = 0; col < h; ++col) {
        const std::size_t at = j * h + col;
        stage.y[at] = gelu(acc[col], stage.lifted[at], stage.squashed[at]);
      }
    }
    // Max-pooling, window 3 and stride 2, centred like the convolution.
    x.resize(stage.pooled * h);
    for (std::size_t p = 0; p < stage.pooled; ++p) {
      for (std::size_t col = 0; col < h; ++col) {
        double top = p >= 1 ? tape_larger(stage.y[(2 * p - 1) * h + col], stage.y[2 * p * h + col])
                            : stage.y[2 * p * h + col];
        if (2 * p + 1 < stage.outputs) top = tape_larger(top, stage.y[(2 * p + 1) * h + col]);
        x[p * h + col] = top;
      }
    }
  }
  t.trend.assign(x.end() - static_cast<std::ptrdiff_t>(h), x.end());
}

// From the trend's adjoint (h) back through the stages; stage 0's input is constant.
void trend_reverse(DenseWindow& w, const NodeTrend& t, const double* trend_adjoint) {
  const std::size_t h = w.h;
  const std::uint64_t slot_size = 3 * h * h + h;
  double* gradient = w.gradient.data();
  DenseVector next_adjoint(t.stages[long_trend_stages - 1].pooled * h, 0.0);
  std::copy_n(trend_adjoint, h, next_adjoint.end() - static_cast<std::ptrdiff_t>(h));
  for (std::size_t s = long_trend_stages; s-- > 0;) {
    const TrendStage& stage = t.stages[s];
    const std::size_t dilation = std::size_t{1} << s;
    const std::uint64_t slot = w.e[17] + s * slot_size;
    // The pools, last first: the larger operand of each maximum takes its adjoint.
    DenseVector y_adjoint(stage.outputs * h, 0.0);
    for (std::size_t p = stage.pooled; p-- > 0;) {
      for (std::size_t col = h; col-- > 0;) {
        const double g = next_adjoint[p * h + col];
        const double centre = stage.y[2 * p * h + col];
        double pair = g;
        if (2 * p + 1 < stage.outputs) {
          const double top = p >= 1 ? tape_larger(stage.y[(2 * p - 1) * h + col], centre) : centre;
          const double after = stage.y[(2 * p + 1) * h + col];
          if (top >= after) {
            pair = g;
          } else {
            y_adjoint[(2 * p + 1) * h + col] = y_adjoint[(2 * p + 1) * h + col] + g;
            pair = 0.0;
          }
        }
        if (p >= 1) {
          const double before = stage.y[(2 * p - 1) * h + col];
          const std::size_t to = before >= centre ? (2 * p - 1) * h + col : 2 * p * h + col;
          y_adjoint[to] = y_adjoint[to] + pair;
        } else {
          y_adjoint[2 * p * h + col] = y_adjoint[2 * p * h + col] + pair;
        }
      }
    }
    // The convolution, last output first. A weight's or bias's terms come one per output; an
    // input's, output by output and column by column, the last first.
    DenseVector a(stage.outputs * h);
    for (std::size_t k = 0; k < stage.outputs * h; ++k) {
      a[k] = gelu_reverse(y_adjoint[k], stage.sums[k], stage.lifted[k], stage.squashed[k]);
    }
    DenseVector x_adjoint(s > 0 ? stage.inputs * h : 0, 0.0);
    DenseVector transposed(3 * h * h);
    for (std::size_t tap = 0; tap < 3; ++tap) {
      for (std::size_t u = 0; u < h; ++u) {
        for (std::size_t col = 0; col < h; ++col) transposed[tap * h * h + col * h + u] = w.p[slot + tap * h * h + u * h + col];
      }
    }
    for (std::size_t j = stage.outputs; j-- > 0;) {
      const std::size_t centre = 2 * j;
      const double* aj = &a[j * h];
      auto tap = [&](std::size_t block, std::size_t position) {
        trend_tap_parameters(aj, &stage.x[position * h], h, gradient + slot + block * h * h);
      };
      if (centre + dilation < stage.inputs) tap(2, centre + dilation);
      tap(1, centre);
      if (centre >= dilation) tap(0, centre - dilation);
      double* bias = gradient + slot + 3 * h * h;
      for (std::size_t col = 0; col < h; ++col) bias[col] = bias[col] + aj[col];
      if (s == 0) continue;
      for (std::size_t col = h; col-- > 0;) {
        auto back = [&](std::size_t block, std::size_t position) {
          trend_tap_inputs(aj[col], &transposed[block * h * h + col * h], h, &x_adjoint[position * h]);
        };
        if (centre + dilation < stage.inputs) back(2, centre + dilation);
        back(1, centre);
        if (centre >= dilation) back(0, centre - dilation);
      }
    }
    next_adjoint = std::move(x_adjoint);
  }
}

}  // namespace

double long_short_fusion_dense(DenseWindow& w, const LongShortSample& sample, const LsttnLossCells& cells) {
  const std::size_t n = w.n, h = w.h, H = w.horizons;
  const std::uint64_t patches = sample.patches;
  const TrainableGraphTransformerState& state = w.state;
  const DenseSupport forward = stored_support(w.graph);
  const DenseSupport backward = reverse_support(w.graph, n);

  // The encoder's states one short and one long period before the end of the history; a lag
  // reaching past the first patch is dropped.
  const std::uint64_t long_period = std::max<std::uint64_t>(1, state.periodicity);
  const std::uint64_t short_lag = state.periodic_short_lag != 0 ? state.periodic_short_lag : state.periodicity;
  const std::uint64_t short_period = std::max<std::uint64_t>(1, short_lag);
  const std::uint64_t patch = patch_length(state.periodicity);
  std::vector<PeriodicConvolution> periodic;
  for (const std::uint64_t lag : {short_period, long_period}) {
    const std::uint64_t offset = std::max<std::uint64_t>(1, lag / patch);
    if (offset >= patches) continue;
    PeriodicConvolution& view = periodic.emplace_back();
    view.state.resize(n * h);
    const std::uint64_t at = patches - 1 - offset;
    for (std::size_t k = 0; k < n * h; ++k) view.state[k] = sample.encoding[at * n * h + k];
  }
  const double keep = 1.0 / (1.0 - long_short_dropout);
  const std::uint64_t threshold = dropout_threshold(long_short_dropout);
  for (std::uint64_t q = 0; q < periodic.size(); ++q) {
    PeriodicConvolution& view = periodic[q];
    view.adaptive.forward(w, w.e[20 + 2 * q], w.e[21 + 2 * q]);
    const ConvolutionSupports supports{&forward, &backward, &view.adaptive.support};
    view.inputs.resize(n * 7 * h);
    view.diffused.resize(6 * n * h);
    convolution_inputs(supports, view.state.data(), n, h, view.diffused.data(), view.inputs.data());
    view.out.resize(n * h);
    w.affine(w.e[26] + q * (7 * h * h + h), view.inputs.data(), n, view.out.data(), 7 * h);
    const std::uint64_t seed = (q << 40) ^ state.steps;
    view.kept.resize(n * h);
    for (std::size_t k = 0; k < n * h; ++k) {
      view.kept[k] = dropout_hash(seed, k) % 10000 >= threshold;
      view.out[k] = view.kept[k] ? view.out[k] * keep : 0.0;
    }
    w.note(view.inputs);
    w.note(view.out);
  }

  std::vector<NodeTrend> trends(n);
  for (std::size_t i = 0; i < n; ++i) {
    trend_forward(w, sample.encoding.data(), i, patches, trends[i]);
    for (const TrendStage& stage : trends[i].stages) {
      for (const DenseVector* v : {&stage.x, &stage.sums, &stage.lifted, &stage.y}) w.note(*v);
    }
  }
  ShortBranch short_branch;
  short_branch.forward(w, forward, backward, sample.time_of_day);
  if (!w.finite()) return 0.0;

  // z = ReLU(C [short, B ReLU(A [trend, periodic 1, periodic 2])]); an absent view is zeros.
  const std::uint64_t map_a = w.e[27];
  const std::uint64_t map_b = map_a + 3 * h * h + h;
  const std::uint64_t map_c = map_a + 4 * h * h + 2 * h;
  DenseVector joined(n * 3 * h, 0.0), first(n * h), rectified_first(n * h), second(n * h),
      fused(n * 2 * h), last(n * h), z(n * h);
  for (std::size_t i = 0; i < n; ++i) {
    std::copy_n(trends[i].trend.data(), h, &joined[i * 3 * h]);
    for (std::size_t q = 0; q < periodic.size(); ++q) std::copy_n(&periodic[q].out[i * h], h, &joined[i * 3 * h + (q + 1) * h]);
  }
  w.affine(map_a, joined.data(), n, first.data(), 3 * h);
  for (std::size_t k = 0; k < n * h; ++k) rectified_first[k] = rectified_value(first[k]);
  w.affine(map_b, rectified_first.data(), n, second.data());
  for (std::size_t i = 0; i < n; ++i) {
    std::copy_n(&short_branch.out[i * h], h, &fused[i * 2 * h]);
    std::copy_n(&second[i * h], h, &fused[i * 2 * h + h]);
  }
  w.affine(map_c, fused.data(), n, last.data(), 2 * h);
  for (std::size_t k = 0; k < n * h; ++k) z[k] = rectified_value(last[k]);
  DenseVector predictions(n * H);
  direct_head(w, z.data(), predictions.data());
  for (const DenseVector* v : {&first, &second, &last, &predictions}) w.note(*v);
  if (!w.finite()) return 0.0;

  // The weighted mean of sqrt((scale (prediction - target))^2 + 1e-12) over the counted cells.
  const double scale = state.target_scale;
  DenseVector prediction_adjoint(n * H, 0.0);
  double loss = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < cells.horizon; ++k) {
      const double weight = cells.weights[i * cells.horizon + k];
      if (weight == 0.0) continue;
      const double d = predictions[i * H + k] + -cells.targets[i * cells.horizon + k];
      const double scaled = d * scale;
      const double error = std::sqrt(tape_floor(scaled * scaled + 1e-12));
      const double share = cells.share * weight;
      loss = loss + error * share;
      const double squared = share / (2.0 * (error > 1e-12 ? error : 1e-12));
      prediction_adjoint[i * H + k] = (squared * scaled + squared * scaled) * scale;
    }
  }
  const double values[1] = {loss};
  w.note(values);
  if (!w.finite()) return loss;

  DenseVector z_adjoint(n * h);
  direct_head_reverse(w, z.data(), prediction_adjoint.data(), z_adjoint.data());
  // Node by node the three maps: each block gathers the last node first.
  for (std::size_t k = 0; k < n * h; ++k) z_adjoint[k] = last[k] >= 0.0 ? z_adjoint[k] : 0.0;
  w.affine_parameters(map_c, fused.data(), n, z_adjoint.data(), 2 * h);
  DenseVector fused_adjoint(n * 2 * h, 0.0);
  w.affine_inputs(map_c, z_adjoint.data(), n, fused_adjoint.data(), 2 * h);
  DenseVector short_adjoint(n * h), second_adjoint(n * h);
  for (std::size_t i = 0; i < n; ++i) {
    std::copy_n(&fused_adjoint[i * 2 * h], h, &short_adjoint[i * h]);
    std::copy_n(&fused_adjoint[i * 2 * h + h], h, &second_adjoint[i * h]);
  }
  w.affine_parameters(map_b, rectified_first.data(), n, second_adjoint.data());
  DenseVector first_adjoint(n * h, 0.0);
  w.affine_inputs(map_b, second_adjoint.data(), n, first_adjoint.data());
  for (std::size_t k = 0; k < n * h; ++k) first_adjoint[k] = first[k] >= 0.0 ? first_adjoint[k] : 0.0;
  w.affine_parameters(map_a, joined.data(), n, first_adjoint.data(), 3 * h);
  DenseVector joined_adjoint(n * 3 * h, 0.0);
  w.affine_inputs(map_a, first_adjoint.data(), n, joined_adjoint.data(), 3 * h);

  for (std::size_t i = n; i-- > 0;) trend_reverse(w, trends[i], &joined_adjoint[i * 3 * h]);
  short_branch.reverse(w, short_adjoint.data());

  for (std::uint64_t q = periodic.size(); q-- > 0;) {
    const PeriodicConvolution& view = periodic[q];
    DenseVector out_adjoint(n * h);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t u = 0; u < h; ++u) {
        const std::size_t k = i * h + u;
        out_adjoint[k] = view.kept[k] ? joined_adjoint[i * 3 * h + (q + 1) * h + u] * keep : 0.0;
      }
    }
    const std::uint64_t map = w.e[26] + q * (7 * h * h + h);
    w.affine_parameters(map, view.inputs.data(), n, out_adjoint.data(), 7 * h);
    DenseVector inputs_adjoint(n * 7 * h, 0.0);
    w.affine_inputs(map, out_adjoint.data(), n, inputs_adjoint.data(), 7 * h);
    const ConvolutionSupports supports{&forward, &backward, &view.adaptive.support};
    DenseVector adaptive_adjoint(view.adaptive.support.indices.size(), 0.0);
    convolution_inputs_reverse(supports, view.state.data(), n, h, view.diffused.data(), inputs_adjoint.data(), nullptr,
                               adaptive_adjoint.data());
    view.adaptive.reverse(w, adaptive_adjoint.data());
  }
  return loss;
}

}  // namespace vantrel::geo_st

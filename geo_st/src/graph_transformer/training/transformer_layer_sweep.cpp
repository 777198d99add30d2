#include "graph_transformer/training/transformer_layer_sweep.hpp"

#include <cmath>

#include "graph_transformer/training/sweep_kernels.hpp"
#include "vantrel/geo_st/graph_transformer/tape.hpp"

namespace vantrel::geo_st {

namespace layer_sweep {

// The tape's division and square-root floor.
double floor_at_tiny(double v) { return v > 1e-12 ? v : 1e-12; }

// The tape's maximum: a NaN operand yields the other one, ties the left.
double tape_larger(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a >= b ? a : b;
}

// g x v as the reverse sweep adds it: nothing when the adjoint g is 0.
double use(double g, double v) { return g != 0.0 ? g * v : 0.0; }

struct NormRows {
  double* centred;
  double* quotient;
  double* deviation;
};

// Population layer norm with epsilon 1e-5, gains at `gain` and biases after them.
void norm_forward(const double* x, std::size_t h, const double* gain, const SweepConstants& c, NormRows rows,
                  double* out) {
  const double share = 1.0 / static_cast<double>(h);
  double mean = 0.0;
  for (std::size_t i = 0; i < h; ++i) mean = mean + x[i] * share;
  double variance = 0.0;
  for (std::size_t i = 0; i < h; ++i) {
    rows.centred[i] = x[i] + mean * c.minus_one;
    variance = variance + (rows.centred[i] * rows.centred[i]) * share;
  }
  *rows.deviation = std::sqrt(floor_at_tiny(variance + 1e-5));
  const double f = floor_at_tiny(*rows.deviation);
  const double* bias = gain + h;
  for (std::size_t i = 0; i < h; ++i) {
    rows.quotient[i] = rows.centred[i] / f;
    out[i] = rows.quotient[i] * gain[i] + bias[i];
  }
}

// The reverse of norm_forward: x_adjoint (overwritten) from out_adjoint, the gains' and biases'
// adjoints added at gain_adjoint. `centred` is scratch of h values.
void norm_reverse(const double* out_adjoint, std::size_t h, const double* gain, const SweepConstants& c,
                  const double* centred, const double* quotient, double deviation, double* gain_adjoint,
                  double* centred_adjoint, double* x_adjoint) {
  const double share = 1.0 / static_cast<double>(h);
  const double f = floor_at_tiny(deviation);
  double* bias_adjoint = gain_adjoint + h;
  double deviation_adjoint = 0.0;
  for (std::size_t i = h; i-- > 0;) {
    const double g = out_adjoint[i];
    bias_adjoint[i] = bias_adjoint[i] + g;
    gain_adjoint[i] = gain_adjoint[i] + use(g, quotient[i]);
    const double q = use(g, gain[i]);
    centred_adjoint[i] = 0.0 + q / f;
    deviation_adjoint = deviation_adjoint - use(q, centred[i]) / (f * f);
  }
  const double variance_adjoint = 0.0 + deviation_adjoint / (2.0 * (deviation > 1e-12 ? deviation : 1e-12));
  const double square_adjoint = use(variance_adjoint, share);
  double mean_adjoint = 0.0;
  for (std::size_t i = h; i-- > 0;) {
    // The square's two operands are one node: two uses, added one after the other.
    centred_adjoint[i] = centred_adjoint[i] + use(square_adjoint, centred[i]);
    centred_adjoint[i] = centred_adjoint[i] + use(square_adjoint, centred[i]);
    x_adjoint[i] = 0.0 + centred_adjoint[i];
    mean_adjoint = mean_adjoint + centred_adjoint[i] * c.minus_one;
  }
  const double through_mean = use(mean_adjoint, share);
  for (std::size_t i = 0; i < h; ++i) x_adjoint[i] = x_adjoint[i] + through_mean;
}

}  // namespace layer_sweep

SweepConstants SweepConstants::of(std::size_t hidden) {
  // Read through a volatile so that no product with it is folded into a negation.
  volatile double minus_one = -1.0;
  SweepConstants c;
  c.minus_one = minus_one;
  c.keep_scale = 1.0 / (1.0 - masked_subseries_dropout);
  c.drop_threshold = dropout_threshold(masked_subseries_dropout);
  c.gain = std::sqrt(static_cast<double>(hidden));
  return c;
}

bool SweepConstants::keeps(std::uint64_t seed, std::uint64_t element) const {
  return dropout_hash(seed, element) % 10000 >= drop_threshold;
}

void SweepLayerRecord::shape(std::size_t n, std::size_t first, std::size_t h, std::size_t heads) {
  tokens = n;
  first_query = first;
  const std::size_t queries = n - first;
  x.resize(n * h);
  query.resize(n * h);
  key.resize(n * h);
  value.resize(n * h);
  exps.resize(queries * heads * n);
  weights.resize(queries * heads * n);
  weight_kept.resize(queries * heads * n);
  totals.resize(queries * heads);
  context.resize(queries * h);
  attended_kept.resize(queries * h);
  fed_kept.resize(queries * h);
  centred.resize(2 * queries * h);
  quotient.resize(2 * queries * h);
  deviation.resize(2 * queries);
  normed.resize(queries * h);
  wide_in.resize(queries * 4 * h);
  wide.resize(queries * 4 * h);
  out.resize(queries * h);
}

void sweep_layer_forward(const double* parameters, const SweepLayerBlocks& blocks, std::size_t h, std::size_t heads,
                         std::uint64_t seed, const SweepConstants& c, SweepLayerRecord& r) {
  using namespace layer_sweep;
  const std::size_t n = r.tokens;
  const std::size_t queries = n - r.first_query;
  const TransformerLayerBlocks& at = blocks.at;
  for (std::size_t t = 0; t < n; ++t) {
    sweep_dense(parameters + at.query, h, h, &r.x[t * h], &r.query[t * h]);
    sweep_dense(parameters + at.key, h, h, &r.x[t * h], &r.key[t * h]);
    sweep_dense(parameters + at.value, h, h, &r.x[t * h], &r.value[t * h]);
  }
  std::vector<double> logits(n), row(4 * h), residual(h);
  for (std::size_t i = 0; i < queries; ++i) {
    const std::size_t q = r.first_query + i;
    double* context = &r.context[i * h];
    for (std::size_t j = 0; j < heads; ++j) {
      const std::size_t lo = j * h / heads;
      const std::size_t hi = (j + 1) * h / heads;
      const double scale = 1.0 / std::sqrt(static_cast<double>(hi - lo));
      for (std::size_t k = 0; k < n; ++k) {
        double dot = 0.0;
        for (std::size_t d = lo; d < hi; ++d) dot = dot + r.query[q * h + d] * r.key[k * h + d];
        logits[k] = scale * dot;
      }
      double top = logits[0];
      for (std::size_t k = 1; k < n; ++k) top = tape_larger(top, logits[k]);
      const double shift = c.minus_one * top;
      double* exps = &r.exps[(i * heads + j) * n];
      double* weights = &r.weights[(i * heads + j) * n];
      for (std::size_t k = 0; k < n; ++k) exps[k] = std::exp(logits[k] + shift);
      double total = 0.0;
      for (std::size_t k = 0; k < n; ++k) total = total + exps[k];
      const double f = floor_at_tiny(total);
      r.totals[i * heads + j] = f;
      for (std::size_t k = 0; k < n; ++k) {
        const bool kept = c.keeps(seed ^ masked_subseries_attention_salt, (q * n + k) * heads + j);
        r.weight_kept[(i * heads + j) * n + k] = kept;
        weights[k] = kept ? (exps[k] / f) * c.keep_scale : 0.0;
      }
      for (std::size_t d = lo; d < hi; ++d) context[d] = 0.0;
      for (std::size_t k = 0; k < n; ++k) {
        for (std::size_t d = lo; d < hi; ++d) context[d] = context[d] + weights[k] * r.value[k * h + d];
      }
    }
    sweep_dense(parameters + at.output, h, h, context, row.data());
    for (std::size_t d = 0; d < h; ++d) {
      const bool kept = c.keeps(seed, q * h + d);
      r.attended_kept[i * h + d] = kept;
      residual[d] = r.x[q * h + d] + (kept ? row[d] * c.keep_scale : 0.0);
    }
    double* normed = &r.normed[i * h];
    norm_forward(residual.data(), h, parameters + at.norms, c,
                 NormRows{&r.centred[i * h], &r.quotient[i * h], &r.deviation[i]}, normed);
    double* wide_in = &r.wide_in[i * 4 * h];
    double* wide = &r.wide[i * 4 * h];
    sweep_dense(parameters + at.feed_forward, h, 4 * h, normed, wide_in);
    for (std::size_t k = 0; k < 4 * h; ++k) wide[k] = tape_larger(wide_in[k], 0.0);
    sweep_dense(parameters + at.feed_forward + 4 * h * (h + 1), 4 * h, h, wide, row.data());
    for (std::size_t d = 0; d < h; ++d) {
      const bool kept = c.keeps(seed ^ masked_subseries_feed_forward_salt, q * h + d);
      r.fed_kept[i * h + d] = kept;
      residual[d] = normed[d] + (kept ? row[d] * c.keep_scale : 0.0);
    }
    norm_forward(residual.data(), h, parameters + at.norms + 2 * h, c,
                 NormRows{&r.centred[(queries + i) * h], &r.quotient[(queries + i) * h], &r.deviation[queries + i]},
                 &r.out[i * h]);
  }
}

void sweep_layer_reverse(const double* parameters, const SweepLayerBlocks& blocks, std::size_t h, std::size_t heads,
                         const SweepConstants& c, const SweepLayerRecord& r, const double* out_adjoint,
                         double* x_adjoint, double* adjoint, SweepLayerScratch& s) {
  using namespace layer_sweep;
  const std::size_t n = r.tokens;
  const std::size_t queries = n - r.first_query;
  const TransformerLayerBlocks& at = blocks.at;
  s.query.assign(n * h, 0.0);
  s.key.assign(n * h, 0.0);
  s.value.assign(n * h, 0.0);
  s.rows.resize(14 * h + 3 * n);
  double* normed_adjoint = s.rows.data();   // h
  double* residual_adjoint = normed_adjoint + h;  // h
  double* branch_adjoint = residual_adjoint + h;  // h
  double* context_adjoint = branch_adjoint + h;   // h
  double* centred_adjoint = context_adjoint + h;  // h
  double* wide_adjoint = centred_adjoint + h;     // 4h
  double* wide_in_adjoint = wide_adjoint + 4 * h;  // 4h
  double* weight_adjoint = wide_in_adjoint + 4 * h;  // n
  double* exp_adjoint = weight_adjoint + n;          // n
  double* dot_adjoint = exp_adjoint + n;             // n
  for (std::size_t t = 0; t < n * h; ++t) x_adjoint[t] = 0.0;
  const std::size_t narrow = at.feed_forward + 4 * h * (h + 1);
  // The tape records the queries in order after the projections of every token: the sweep
  // meets the last query first and the projections last.
  for (std::size_t i = queries; i-- > 0;) {
    const std::size_t q = r.first_query + i;
    // Second norm; u = normed + dropout(fed): normed's latest use.
    norm_reverse(out_adjoint + i * h, h, parameters + at.norms + 2 * h, c, &r.centred[(queries + i) * h],
                 &r.quotient[(queries + i) * h], r.deviation[queries + i], adjoint + at.norms + 2 * h,
                 centred_adjoint, residual_adjoint);
    for (std::size_t d = 0; d < h; ++d) {
      normed_adjoint[d] = 0.0 + residual_adjoint[d];
      branch_adjoint[d] = r.fed_kept[i * h + d] ? use(residual_adjoint[d], c.keep_scale) : 0.0;
    }
    sweep_dense_parameters(&r.wide[i * 4 * h], 4 * h, h, branch_adjoint, adjoint + narrow);
    for (std::size_t k = 0; k < 4 * h; ++k) wide_adjoint[k] = 0.0;
    sweep_dense_inputs(blocks.narrow_t, 4 * h, h, branch_adjoint, wide_adjoint);
    const double* wide_in = &r.wide_in[i * 4 * h];
    for (std::size_t k = 0; k < 4 * h; ++k) wide_in_adjoint[k] = wide_in[k] >= 0.0 ? 0.0 + wide_adjoint[k] : 0.0;
    sweep_dense_parameters(&r.normed[i * h], h, 4 * h, wide_in_adjoint, adjoint + at.feed_forward);
    sweep_dense_inputs(blocks.wide_t, h, 4 * h, wide_in_adjoint, normed_adjoint);
    // First norm; residual = x + dropout(attended): x's latest use.
    norm_reverse(normed_adjoint, h, parameters + at.norms, c, &r.centred[i * h], &r.quotient[i * h], r.deviation[i],
                 adjoint + at.norms, centred_adjoint, residual_adjoint);
    for (std::size_t d = 0; d < h; ++d) {
      x_adjoint[q * h + d] = x_adjoint[q * h + d] + residual_adjoint[d];
      branch_adjoint[d] = r.attended_kept[i * h + d] ? use(residual_adjoint[d], c.keep_scale) : 0.0;
    }
    sweep_dense_parameters(&r.context[i * h], h, h, branch_adjoint, adjoint + at.output);
    for (std::size_t d = 0; d < h; ++d) context_adjoint[d] = 0.0;
    sweep_dense_inputs(blocks.output_t, h, h, branch_adjoint, context_adjoint);
    for (std::size_t j = heads; j-- > 0;) {
      const std::size_t lo = j * h / heads;
      const std::size_t hi = (j + 1) * h / heads;
      const double scale = 1.0 / std::sqrt(static_cast<double>(hi - lo));
      const double* exps = &r.exps[(i * heads + j) * n];
      const double* weights = &r.weights[(i * heads + j) * n];
      const double f = r.totals[i * heads + j];
      // Context: for each unit (last first) every key's product, last key first.
      for (std::size_t k = 0; k < n; ++k) weight_adjoint[k] = 0.0;
      for (std::size_t d = hi; d-- > lo;) {
        const double g = context_adjoint[d];
        if (g == 0.0) continue;
        for (std::size_t k = n; k-- > 0;) {
          weight_adjoint[k] = weight_adjoint[k] + g * r.value[k * h + d];
          s.value[k * h + d] = s.value[k * h + d] + g * weights[k];
        }
      }
      // Dropout, then the softmax: its divisions (last first), then the sum every exponential
      // feeds, then the exponentials and the scaled dot products.
      const unsigned char* kept = &r.weight_kept[(i * heads + j) * n];
      double total_adjoint = 0.0;
      for (std::size_t k = n; k-- > 0;) {
        const double g = kept[k] ? use(weight_adjoint[k], c.keep_scale) : 0.0;
        exp_adjoint[k] = 0.0 + g / f;
        total_adjoint = total_adjoint - use(g, exps[k]) / (f * f);
      }
      for (std::size_t k = n; k-- > 0;) {
        exp_adjoint[k] = exp_adjoint[k] + total_adjoint;
        dot_adjoint[k] = use(0.0 + use(exp_adjoint[k], exps[k]), scale);
      }
      for (std::size_t k = n; k-- > 0;) {
        const double g = dot_adjoint[k];
        if (g == 0.0) continue;
        for (std::size_t d = hi; d-- > lo;) {
          s.query[q * h + d] = s.query[q * h + d] + g * r.key[k * h + d];
          s.key[k * h + d] = s.key[k * h + d] + g * r.query[q * h + d];
        }
      }
    }
  }
  for (std::size_t t = n; t-- > 0;) {
    const double* x = &r.x[t * h];
    double* gx = x_adjoint + t * h;
    sweep_dense_parameters(x, h, h, &s.value[t * h], adjoint + at.value);
    sweep_dense_inputs(blocks.value_t, h, h, &s.value[t * h], gx);
    sweep_dense_parameters(x, h, h, &s.key[t * h], adjoint + at.key);
    sweep_dense_inputs(blocks.key_t, h, h, &s.key[t * h], gx);
    sweep_dense_parameters(x, h, h, &s.query[t * h], adjoint + at.query);
    sweep_dense_inputs(blocks.query_t, h, h, &s.query[t * h], gx);
  }
}

}  // namespace vantrel::geo_st

#include "graph_transformer/training/transformer_layer_sweep.hpp"

#include <cmath>

#include "graph_transformer/training/sweep_kernels.hpp"
#include "vantrel/geo_st/graph_transformer/tape.hpp"

namespace vantrel::geo_st {

namespace layer_sweep {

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
  *rows.deviation = std::sqrt(tape_floor(variance + 1e-5));
  const double f = tape_floor(*rows.deviation);
  const double* bias = gain + h;
  for (std::size_t i = 0; i < h; ++i) {
    rows.quotient[i] = rows.centred[i] / f;
    out[i] = rows.quotient[i] * gain[i] + bias[i];
  }
}

// The reverse of norm_forward: x_adjoint (overwritten) from out_adjoint, the gains' and biases'
// adjoints added at gain_adjoint. `centred_adjoint` is scratch of h values.
void norm_reverse(const double* out_adjoint, std::size_t h, const double* gain, const SweepConstants& c,
                  const double* centred, const double* quotient, double deviation, double* gain_adjoint,
                  double* centred_adjoint, double* x_adjoint) {
  const double share = 1.0 / static_cast<double>(h);
  const double f = tape_floor(deviation);
  double* bias_adjoint = gain_adjoint + h;
  double deviation_adjoint = 0.0;
  for (std::size_t i = h; i-- > 0;) {
    const double g = out_adjoint[i];
    bias_adjoint[i] = bias_adjoint[i] + g;
    gain_adjoint[i] = gain_adjoint[i] + adjoint_product(g, quotient[i]);
    const double q = adjoint_product(g, gain[i]);
    centred_adjoint[i] = 0.0 + q / f;
    deviation_adjoint = deviation_adjoint - adjoint_product(q, centred[i]) / (f * f);
  }
  const double variance_adjoint = 0.0 + deviation_adjoint / (2.0 * tape_floor(deviation));
  const double square_adjoint = adjoint_product(variance_adjoint, share);
  double mean_adjoint = 0.0;
  for (std::size_t i = h; i-- > 0;) {
    // The square's two operands are one node: two uses, added one after the other.
    centred_adjoint[i] = centred_adjoint[i] + adjoint_product(square_adjoint, centred[i]);
    centred_adjoint[i] = centred_adjoint[i] + adjoint_product(square_adjoint, centred[i]);
    x_adjoint[i] = 0.0 + centred_adjoint[i];
    mean_adjoint = mean_adjoint + centred_adjoint[i] * c.minus_one;
  }
  const double through_mean = adjoint_product(mean_adjoint, share);
  for (std::size_t i = 0; i < h; ++i) x_adjoint[i] = x_adjoint[i] + through_mean;
}

}  // namespace layer_sweep

SweepConstants SweepConstants::of(std::size_t hidden, bool finite_weights) {
  // Read through a volatile so that no product with it is folded into a negation.
  volatile double minus_one = -1.0;
  SweepConstants c;
  c.minus_one = minus_one;
  c.keep_scale = 1.0 / (1.0 - masked_subseries_dropout);
  c.drop_threshold = dropout_threshold(masked_subseries_dropout);
  c.gain = std::sqrt(static_cast<double>(hidden));
  c.finite_weights = finite_weights;
  return c;
}

void SweepLayerRecord::shape(std::size_t n, std::size_t first, std::size_t h, std::size_t heads) {
  tokens = n;
  first_query = first;
  const std::size_t queries = n - first;
  for (std::vector<double>* rows : {&x, &query, &key, &value, &keys_t, &values_t}) rows->resize(n * h);
  exps.resize(queries * heads * n);
  weights.resize(queries * heads * n);
  weight_kept.resize(queries * heads * n);
  totals.resize(queries * heads);
  for (std::vector<double>* rows : {&context, &normed, &out}) rows->resize(queries * h);
  attended_kept.resize(queries * h);
  fed_kept.resize(queries * h);
  centred.resize(2 * queries * h);
  quotient.resize(2 * queries * h);
  deviation.resize(2 * queries);
  wide_in.resize(queries * 4 * h);
  wide.resize(queries * 4 * h);
}

namespace layer_sweep {

void transpose_rows(const double* rows, std::size_t n, std::size_t h, double* columns) {
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t d = 0; d < h; ++d) columns[d * n + k] = rows[k * h + d];
  }
}

// The softmax of one head's logits with its detached running maximum, then dropout.
void softmax_forward(const double* logits, std::size_t n, const SweepConstants& c, std::uint64_t seed,
                     std::uint64_t element, std::uint64_t stride, double* exps, double* weights, unsigned char* kept,
                     double* total) {
  double top = logits[0];
  for (std::size_t k = 1; k < n; ++k) top = tape_larger(top, logits[k]);
  const double shift = c.minus_one * top;
  for (std::size_t k = 0; k < n; ++k) exps[k] = std::exp(logits[k] + shift);
  double sum = 0.0;
  for (std::size_t k = 0; k < n; ++k) sum = sum + exps[k];
  const double f = tape_floor(sum);
  *total = f;
  for (std::size_t k = 0; k < n; ++k) {
    kept[k] = c.keeps(seed, element + k * stride);
    weights[k] = kept[k] ? (exps[k] / f) * c.keep_scale : 0.0;
  }
}

// From the dropped-out weights' adjoints to the adjoints of the unscaled dot products: the
// divisions (last first), then the sum every exponential feeds, then the exponentials.
void softmax_reverse(const double* weight_adjoint, std::size_t n, const SweepConstants& c, const double* exps,
                     const unsigned char* kept, double f, double scale, double* exp_adjoint, double* dot_adjoint) {
  double total_adjoint = 0.0;
  for (std::size_t k = n; k-- > 0;) {
    const double g = kept[k] ? adjoint_product(weight_adjoint[k], c.keep_scale) : 0.0;
    exp_adjoint[k] = 0.0 + g / f;
    total_adjoint = total_adjoint - adjoint_product(g, exps[k]) / (f * f);
  }
  for (std::size_t k = n; k-- > 0;) {
    exp_adjoint[k] = exp_adjoint[k] + total_adjoint;
    dot_adjoint[k] = adjoint_product(0.0 + adjoint_product(exp_adjoint[k], exps[k]), scale);
  }
}

}  // namespace layer_sweep

void sweep_layer_forward(const double* parameters, const SweepLayerBlocks& blocks, std::size_t h, std::size_t heads,
                         std::uint64_t seed, const SweepConstants& c, SweepLayerRecord& r) {
  using namespace layer_sweep;
  const std::size_t n = r.tokens;
  const std::size_t first = r.first_query;
  const std::size_t queries = n - first;
  const TransformerLayerBlocks& at = blocks.at;
  sweep_dense(parameters + at.query, h, h, r.x.data(), n, r.query.data());
  sweep_dense(parameters + at.key, h, h, r.x.data(), n, r.key.data());
  sweep_dense(parameters + at.value, h, h, r.x.data(), n, r.value.data());
  transpose_rows(r.key.data(), n, h, r.keys_t.data());
  transpose_rows(r.value.data(), n, h, r.values_t.data());
  std::vector<double> logits(heads * n), rows(queries * 4 * h), spread(h);
  for (std::size_t i = 0; i < queries; ++i) {
    const std::size_t q = first + i;
    sweep_scores(&r.query[q * h], r.keys_t.data(), n, h, heads, logits.data());
    const std::size_t at_head = i * heads;
    for (std::size_t j = 0; j < heads; ++j) {
      softmax_forward(&logits[j * n], n, c, seed ^ masked_subseries_attention_salt, q * n * heads + j, heads,
                      &r.exps[(at_head + j) * n], &r.weights[(at_head + j) * n], &r.weight_kept[(at_head + j) * n],
                      &r.totals[at_head + j]);
    }
    sweep_context(&r.weights[at_head * n], r.value.data(), n, h, heads, spread.data(), &r.context[i * h]);
  }
  // The output projection, the residual and the first norm.
  sweep_dense(parameters + at.output, h, h, r.context.data(), queries, rows.data());
  for (std::size_t i = 0; i < queries; ++i) {
    const std::size_t q = first + i;
    double* residual = &rows[i * h];
    for (std::size_t d = 0; d < h; ++d) {
      const bool kept = c.keeps(seed, q * h + d);
      r.attended_kept[i * h + d] = kept;
      residual[d] = r.x[q * h + d] + (kept ? residual[d] * c.keep_scale : 0.0);
    }
    norm_forward(residual, h, parameters + at.norms, c, NormRows{&r.centred[i * h], &r.quotient[i * h], &r.deviation[i]},
                 &r.normed[i * h]);
  }
  // The feed-forward block (a NaN through the ReLU gives 0), its residual and the second norm.
  sweep_dense(parameters + at.feed_forward, h, 4 * h, r.normed.data(), queries, r.wide_in.data());
  for (std::size_t k = 0; k < queries * 4 * h; ++k) r.wide[k] = r.wide_in[k] >= 0.0 ? r.wide_in[k] : 0.0;
  sweep_dense(parameters + at.feed_forward + 4 * h * (h + 1), 4 * h, h, r.wide.data(), queries, rows.data());
  for (std::size_t i = 0; i < queries; ++i) {
    const std::size_t q = first + i;
    double* residual = &rows[i * h];
    for (std::size_t d = 0; d < h; ++d) {
      const bool kept = c.keeps(seed ^ masked_subseries_feed_forward_salt, q * h + d);
      r.fed_kept[i * h + d] = kept;
      residual[d] = r.normed[i * h + d] + (kept ? residual[d] * c.keep_scale : 0.0);
    }
    norm_forward(residual, h, parameters + at.norms + 2 * h, c,
                 NormRows{&r.centred[(queries + i) * h], &r.quotient[(queries + i) * h], &r.deviation[queries + i]},
                 &r.out[i * h]);
  }
}

void sweep_layer_reverse(const double* parameters, const SweepLayerBlocks& blocks, std::size_t h, std::size_t heads,
                         const SweepConstants& c, const SweepLayerRecord& r, const double* out_adjoint,
                         double* x_adjoint, double* adjoint, SweepLayerScratch& s) {
  using namespace layer_sweep;
  const std::size_t n = r.tokens;
  const std::size_t first = r.first_query;
  const std::size_t queries = n - first;
  const TransformerLayerBlocks& at = blocks.at;
  s.narrow.resize(2 * queries * h);
  s.wide.resize(2 * queries * 4 * h);
  s.heads.resize(3 * heads * n);
  double* residual_adjoint = s.narrow.data();          // queries x h
  double* branch_adjoint = residual_adjoint + queries * h;  // queries x h
  double* wide_adjoint = s.wide.data();                // queries x 4h
  double* wide_in_adjoint = wide_adjoint + queries * 4 * h;
  double* weight_adjoint = s.heads.data();             // heads x n
  double* exp_adjoint = weight_adjoint + heads * n;
  double* dot_adjoint = exp_adjoint + heads * n;
  const std::size_t narrow = at.feed_forward + 4 * h * (h + 1);
  // The tape records every token's projections, then query after query its attention, output
  // projection, first norm, feed-forward block and second norm. A parameter block serves one of
  // these steps, so the queries' uses of it are met last query first whichever step comes first.
  std::vector<double> centred_adjoint(h);
  for (std::size_t i = queries; i-- > 0;) {
    norm_reverse(out_adjoint + i * h, h, parameters + at.norms + 2 * h, c, &r.centred[(queries + i) * h],
                 &r.quotient[(queries + i) * h], r.deviation[queries + i], adjoint + at.norms + 2 * h,
                 centred_adjoint.data(), residual_adjoint + i * h);
  }
  // u = normed + dropout(fed): the latest use of normed.
  double* normed_adjoint = residual_adjoint;
  for (std::size_t t = 0; t < queries * h; ++t) {
    branch_adjoint[t] = r.fed_kept[t] ? adjoint_product(residual_adjoint[t], c.keep_scale) : 0.0;
    normed_adjoint[t] = 0.0 + residual_adjoint[t];
  }
  sweep_dense_parameters(r.wide.data(), queries, 4 * h, h, branch_adjoint, adjoint + narrow);
  for (std::size_t k = 0; k < queries * 4 * h; ++k) wide_adjoint[k] = 0.0;
  sweep_dense_inputs(blocks.narrow_t, 4 * h, h, branch_adjoint, queries, c.finite_weights, wide_adjoint);
  for (std::size_t k = 0; k < queries * 4 * h; ++k) wide_in_adjoint[k] = r.wide_in[k] >= 0.0 ? 0.0 + wide_adjoint[k] : 0.0;
  sweep_dense_parameters(r.normed.data(), queries, h, 4 * h, wide_in_adjoint, adjoint + at.feed_forward);
  sweep_dense_inputs(blocks.wide_t, h, 4 * h, wide_in_adjoint, queries, c.finite_weights, normed_adjoint);
  for (std::size_t i = queries; i-- > 0;) {
    norm_reverse(normed_adjoint + i * h, h, parameters + at.norms, c, &r.centred[i * h], &r.quotient[i * h],
                 r.deviation[i], adjoint + at.norms, centred_adjoint.data(), branch_adjoint + i * h);
  }
  // residual = x + dropout(attended): the latest use of x.
  for (std::size_t t = 0; t < n * h; ++t) x_adjoint[t] = 0.0;
  double* attended_adjoint = residual_adjoint;
  for (std::size_t i = 0; i < queries; ++i) {
    for (std::size_t d = 0; d < h; ++d) {
      const double g = branch_adjoint[i * h + d];
      x_adjoint[(first + i) * h + d] = 0.0 + g;
      attended_adjoint[i * h + d] = r.attended_kept[i * h + d] ? adjoint_product(g, c.keep_scale) : 0.0;
    }
  }
  sweep_dense_parameters(r.context.data(), queries, h, h, attended_adjoint, adjoint + at.output);
  double* context_adjoint = branch_adjoint;
  for (std::size_t t = 0; t < queries * h; ++t) context_adjoint[t] = 0.0;
  sweep_dense_inputs(blocks.output_t, h, h, attended_adjoint, queries, c.finite_weights, context_adjoint);
  // Attention, last query first; keys and values gather transposed.
  s.query.assign(n * h, 0.0);
  s.keys_t.assign(n * h, 0.0);
  s.values_t.assign(n * h, 0.0);
  for (std::size_t i = queries; i-- > 0;) {
    const std::size_t q = first + i;
    const std::size_t at_head = i * heads;
    sweep_context_reverse(context_adjoint + i * h, &r.weights[at_head * n], r.values_t.data(), n, h, heads,
                          weight_adjoint, s.values_t.data());
    for (std::size_t j = 0; j < heads; ++j) {
      const double scale = 1.0 / std::sqrt(static_cast<double>((j + 1) * h / heads - j * h / heads));
      softmax_reverse(weight_adjoint + j * n, n, c, &r.exps[(at_head + j) * n], &r.weight_kept[(at_head + j) * n],
                      r.totals[at_head + j], scale, exp_adjoint + j * n, dot_adjoint + j * n);
    }
    sweep_scores_reverse(dot_adjoint, &r.query[q * h], r.key.data(), n, h, heads, &s.query[q * h], s.keys_t.data());
  }
  s.key.resize(n * h);
  s.value.resize(n * h);
  transpose_rows(s.keys_t.data(), h, n, s.key.data());
  transpose_rows(s.values_t.data(), h, n, s.value.data());
  // The projections, last token first: value, key, query.
  sweep_dense_parameters(r.x.data(), n, h, h, s.value.data(), adjoint + at.value);
  sweep_dense_parameters(r.x.data(), n, h, h, s.key.data(), adjoint + at.key);
  sweep_dense_parameters(r.x.data(), n, h, h, s.query.data(), adjoint + at.query);
  sweep_dense_inputs(blocks.value_t, h, h, s.value.data(), n, c.finite_weights, x_adjoint);
  sweep_dense_inputs(blocks.key_t, h, h, s.key.data(), n, c.finite_weights, x_adjoint);
  sweep_dense_inputs(blocks.query_t, h, h, s.query.data(), n, c.finite_weights, x_adjoint);
}

}  // namespace vantrel::geo_st

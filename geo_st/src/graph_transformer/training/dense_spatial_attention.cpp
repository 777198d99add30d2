#include <algorithm>

#include "graph_transformer/training/dense_attention.hpp"
#include "graph_transformer/training/dense_profiles.hpp"
#include "vantrel/geo_st/graph_transformer/tape.hpp"

namespace vantrel::geo_st {

std::vector<std::uint64_t> hop_bias_indices(const DenseWindow& w) {
  const std::vector<std::vector<std::uint64_t>> hops = graph_hop_distances(w.graph, w.n);
  std::vector<std::uint64_t> out(w.n * w.n);
  for (std::size_t i = 0; i < w.n; ++i) {
    for (std::size_t j = 0; j < w.n; ++j) out[i * w.n + j] = w.e[11] + std::min<std::uint64_t>(w.n, hops[i][j]);
  }
  return out;
}

void SpatialAttentionRow::forward(DenseWindow& w, std::uint64_t slot, const double* x,
                                  const std::vector<std::uint64_t>& biases) {
  const std::size_t n = w.n, h = w.h, heads = w.heads;
  query.resize(n * h);
  keys.resize(n * h);
  values.resize(n * h);
  keys_t.resize(h * n);
  values_t.resize(h * n);
  exps.resize(n * heads * n);
  totals.resize(n * heads);
  out.resize(n * h);
  w.affine(w.e[8] + slot, x, n, query.data());
  w.affine(w.e[9] + slot, x, n, keys.data());
  w.affine(w.e[10] + slot, x, n, values.data());
  transpose_into(keys.data(), n, h, n, keys_t.data());
  transpose_into(values.data(), n, h, n, values_t.data());
  const AttentionRows rows{keys.data(), keys_t.data(), values.data(), values_t.data(), n, n};
  AttentionScratch scratch;
  scratch.shape(h, heads, n);
  std::vector<double> bias(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) bias[j] = w.p[biases[i * n + j]];
    tape_attention(&query[i * h], rows, h, heads, bias.data(), &exps[i * heads * n], &totals[i * heads], &out[i * h],
                   scratch);
  }
  for (const std::vector<double>* v : {&query, &keys, &values, &exps, &out}) w.note(*v);
}

void SpatialAttentionRow::reverse(DenseWindow& w, std::uint64_t slot, const double* x,
                                  const std::vector<std::uint64_t>& biases, const double* out_adjoint,
                                  double* x_adjoint) {
  const std::size_t n = w.n, h = w.h, heads = w.heads;
  const AttentionRows rows{keys.data(), keys_t.data(), values.data(), values_t.data(), n, n};
  AttentionScratch scratch;
  scratch.shape(h, heads, n);
  std::vector<double> query_adjoint(n * h), keys_t_adjoint(h * n, 0.0), values_t_adjoint(h * n, 0.0);
  std::vector<double> score_adjoint(heads * n);
  double* gradient = w.gradient.data();
  for (std::size_t i = n; i-- > 0;) {
    tape_attention_reverse(out_adjoint + i * h, &query[i * h], rows, h, heads, &exps[i * heads * n],
                           &totals[i * heads], &query_adjoint[i * h], keys_t_adjoint.data(), values_t_adjoint.data(),
                           score_adjoint.data(), scratch);
    for (std::size_t c = heads; c-- > 0;) {
      for (std::size_t j = n; j-- > 0;) {
        double& b = gradient[biases[i * n + j]];
        b = b + score_adjoint[c * n + j];
      }
    }
  }
  std::vector<double> keys_adjoint(n * h), values_adjoint(n * h);
  transpose_back(keys_t_adjoint.data(), n, h, n, keys_adjoint.data());
  transpose_back(values_t_adjoint.data(), n, h, n, values_adjoint.data());
  w.affine_parameters(w.e[10] + slot, x, n, values_adjoint.data());
  w.affine_parameters(w.e[9] + slot, x, n, keys_adjoint.data());
  w.affine_parameters(w.e[8] + slot, x, n, query_adjoint.data());
  // The first query was recorded before the keys and values, the others after them.
  if (n > 1) w.affine_inputs(w.e[8] + slot, &query_adjoint[h], n - 1, x_adjoint + h);
  w.affine_inputs(w.e[10] + slot, values_adjoint.data(), n, x_adjoint);
  w.affine_inputs(w.e[9] + slot, keys_adjoint.data(), n, x_adjoint);
  w.affine_inputs(w.e[8] + slot, query_adjoint.data(), 1, x_adjoint);
}

double tape_softmax_values(const double* logits, std::size_t count, double* exps, double* weights) {
  double top = logits[0];
  for (std::size_t k = 1; k < count; ++k) top = tape_larger(top, logits[k]);
  const double shift = -1.0 * top;
  for (std::size_t k = 0; k < count; ++k) exps[k] = std::exp(logits[k] + shift);
  double total = 0.0;
  for (std::size_t k = 0; k < count; ++k) total = total + exps[k];
  const double f = tape_floor(total);
  for (std::size_t k = 0; k < count; ++k) weights[k] = exps[k] / f;
  return f;
}

void tape_softmax_reverse(const double* weight_adjoint, std::size_t count, const double* exps, double f,
                          double* logit_adjoint) {
  double total = 0.0;
  for (std::size_t k = count; k-- > 0;) total = total - (weight_adjoint[k] * exps[k]) / (f * f);
  for (std::size_t k = 0; k < count; ++k) logit_adjoint[k] = (weight_adjoint[k] / f + total) * exps[k];
}

}  // namespace vantrel::geo_st

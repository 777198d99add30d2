#include <algorithm>

#include "graph_transformer/training/dense_attention.hpp"
#include "graph_transformer/training/dense_profiles.hpp"

namespace vantrel::geo_st {

std::vector<std::uint64_t> hop_bias_indices(const DenseWindow& w) {
  const std::vector<std::vector<std::uint64_t>> hops = graph_hop_distances(w.graph, w.n);
  std::vector<std::uint64_t> out(w.n * w.n);
  for (std::size_t i = 0; i < w.n; ++i) {
    for (std::size_t j = 0; j < w.n; ++j) out[i * w.n + j] = w.e[11] + std::min<std::uint64_t>(w.n, hops[i][j]);
  }
  return out;
}

DenseVector hop_bias_values(const DenseWindow& w, const std::vector<std::uint64_t>& biases) {
  const std::size_t n = w.n;
  DenseVector out(n * n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) out[j * n + i] = w.p[biases[i * n + j]];
  }
  return out;
}

void SpatialAttentionRow::forward(const DenseWindow& w, std::uint64_t slot, const double* x, const double* bias_t) {
  const std::size_t n = w.n, h = w.h, heads = w.heads;
  query.resize(n * h);
  keys.resize(n * h);
  values.resize(n * h);
  query_t.resize(h * n);
  out.resize(n * h);
  w.affine(w.e[8] + slot, x, n, query.data());
  w.affine(w.e[9] + slot, x, n, keys.data());
  w.affine(w.e[10] + slot, x, n, values.data());
  transpose_into(query.data(), n, h, n, query_t.data());
  DenseVector out_t(h * n);
  batch_attention(query_t.data(), keys.data(), values.data(), bias_t, n, n, h, heads, attention, out_t.data());
  transpose_back(out_t.data(), n, h, n, out.data());
}

void SpatialAttentionRow::reverse(const DenseWindow& w, std::uint64_t slot, const double* out_adjoint,
                                  double* x_adjoint, SpatialAdjoints& a) const {
  const std::size_t n = w.n, h = w.h, heads = w.heads;
  DenseVector g_t(h * n), query_t_adjoint(h * n), keys_t_adjoint(h * n), values_t_adjoint(h * n);
  transpose_into(out_adjoint, n, h, n, g_t.data());
  a.scores.resize(heads * n * n);
  batch_attention_reverse(g_t.data(), out_adjoint, query.data(), keys.data(), values.data(), h, heads, attention,
                          query_t_adjoint.data(), keys_t_adjoint.data(), values_t_adjoint.data(), a.scores.data());
  a.query.resize(n * h);
  a.keys.resize(n * h);
  a.values.resize(n * h);
  transpose_back(query_t_adjoint.data(), n, h, n, a.query.data());
  transpose_back(keys_t_adjoint.data(), n, h, n, a.keys.data());
  transpose_back(values_t_adjoint.data(), n, h, n, a.values.data());
  // The first query was recorded before the keys and values, the others after them.
  if (n > 1) w.affine_inputs(w.e[8] + slot, &a.query[h], n - 1, x_adjoint + h);
  w.affine_inputs(w.e[10] + slot, a.values.data(), n, x_adjoint);
  w.affine_inputs(w.e[9] + slot, a.keys.data(), n, x_adjoint);
  w.affine_inputs(w.e[8] + slot, a.query.data(), 1, x_adjoint);
}

void SpatialAttentionRow::note(DenseWindow& w) const {
  // The weights are the exponentials (at most 1) over totals of at least 1e-12: finite with them.
  w.note(query);
  w.note(keys);
  w.note(values);
  w.note(attention.exps);
  w.note(out);
}

void spatial_parameters_reverse(DenseWindow& w, std::uint64_t slot, const double* x, std::size_t count,
                                std::span<const SpatialAdjoints> adjoints) {
  const std::size_t block = w.n * w.h;
  DenseVector query(count * block), keys(count * block), values(count * block);
  for (std::size_t t = 0; t < count; ++t) {
    std::copy(adjoints[t].query.begin(), adjoints[t].query.end(), &query[t * block]);
    std::copy(adjoints[t].keys.begin(), adjoints[t].keys.end(), &keys[t * block]);
    std::copy(adjoints[t].values.begin(), adjoints[t].values.end(), &values[t * block]);
  }
  w.affine_parameters(w.e[10] + slot, x, count * w.n, values.data());
  w.affine_parameters(w.e[9] + slot, x, count * w.n, keys.data());
  w.affine_parameters(w.e[8] + slot, x, count * w.n, query.data());
}

void hop_bias_reverse(DenseWindow& w, const std::vector<std::uint64_t>& biases,
                      std::span<const DenseScratch> scores) {
  const std::size_t n = w.n, heads = w.heads;
  double* gradient = w.gradient.data();
  for (std::size_t t = scores.size(); t-- > 0;) {
    const double* s = scores[t].data();
    for (std::size_t i = n; i-- > 0;) {
      const std::uint64_t* index = &biases[i * n];
      for (std::size_t c = heads; c-- > 0;) {
        const double* a = s + (c * n + i) * n;
        for (std::size_t j = n; j-- > 0;) gradient[index[j]] = gradient[index[j]] + a[j];
      }
    }
  }
}

}  // namespace vantrel::geo_st

#include <algorithm>

#include "graph_transformer/training/dense_attention.hpp"
#include "graph_transformer/training/dense_parallel.hpp"
#include "graph_transformer/training/dense_profiles.hpp"

namespace vantrel::geo_st {

void NodeRowProjections::forward(DenseWindow& w) {
  const std::size_t n = w.n, h = w.h, T = w.rows;
  const DenseVector& embedded = w.embedded();
  rows.resize(n * T * h);
  for (std::size_t t = 0; t < T; ++t) {
    for (std::size_t i = 0; i < n; ++i) {
      std::copy_n(&embedded[(t * n + i) * h], h, &rows[(i * T + t) * h]);
    }
  }
  query.resize(n * h);
  keys.resize(n * T * h);
  values.resize(n * T * h);
  keys_t.resize(n * h * T);
  values_t.resize(n * h * T);
  w.affine(w.e[5], &embedded[(T - 1) * n * h], n, query.data());
  w.affine(w.e[6], rows.data(), n * T, keys.data());
  w.affine(w.e[7], rows.data(), n * T, values.data());
  for (std::size_t i = 0; i < n; ++i) {
    transpose_into(&keys[i * T * h], T, h, T, &keys_t[i * h * T]);
    transpose_into(&values[i * T * h], T, h, T, &values_t[i * h * T]);
  }
  for (const DenseVector* v : {&query, &keys, &values}) w.note(*v);
}

void NodeRowProjections::reverse(DenseWindow& w, const double* query_adjoint, const double* keys_adjoint,
                                 const double* values_adjoint, double* embedded_adjoint) {
  const std::size_t n = w.n, h = w.h, T = w.rows;
  // Node after node the query, then each row's key and value were recorded: the rows' gradients
  // gather from the last node's last row back.
  w.affine_parameters(w.e[7], rows.data(), n * T, values_adjoint);
  w.affine_parameters(w.e[6], rows.data(), n * T, keys_adjoint);
  const DenseVector& embedded = w.embedded();
  w.affine_parameters(w.e[5], &embedded[(T - 1) * n * h], n, query_adjoint);
  // A row's adjoint: its value's uses, its key's, and the last row's query last.
  DenseVector rows_adjoint(n * T * h);
  for (std::size_t t = 0; t < T; ++t) {
    for (std::size_t i = 0; i < n; ++i) {
      std::copy_n(embedded_adjoint + (t * n + i) * h, h, &rows_adjoint[(i * T + t) * h]);
    }
  }
  w.affine_inputs(w.e[7], values_adjoint, n * T, rows_adjoint.data());
  w.affine_inputs(w.e[6], keys_adjoint, n * T, rows_adjoint.data());
  for (std::size_t i = 0; i < n; ++i) {
    w.affine_inputs(w.e[5], query_adjoint + i * h, 1, &rows_adjoint[(i * T + T - 1) * h]);
  }
  for (std::size_t t = 0; t < T; ++t) {
    for (std::size_t i = 0; i < n; ++i) {
      std::copy_n(&rows_adjoint[(i * T + t) * h], h, embedded_adjoint + (t * n + i) * h);
    }
  }
}

void NodeTemporalAttention::forward(DenseWindow& w) {
  const std::size_t n = w.n, h = w.h, T = w.rows, heads = w.heads;
  projections.forward(w);
  const NodeRowProjections& x = projections;
  exps.resize(n * heads * T);
  totals.resize(n * heads);
  out.resize(n * h);
  dense_for(n, node_grain(h, T), [&](std::size_t first, std::size_t last) {
    AttentionScratch scratch;
    scratch.shape(h, heads, T);
    for (std::size_t i = first; i < last; ++i) {
      const AttentionRows node{&x.keys[i * T * h], &x.keys_t[i * h * T], &x.values[i * T * h],
                               &x.values_t[i * h * T], T, T};
      tape_attention(&x.query[i * h], node, h, heads, nullptr, &exps[i * heads * T], &totals[i * heads], &out[i * h],
                     scratch);
    }
  });
  for (const DenseVector* v : {&exps, &out}) w.note(*v);
}

void NodeTemporalAttention::reverse(DenseWindow& w, const double* out_adjoint, double* embedded_adjoint) {
  const std::size_t n = w.n, h = w.h, T = w.rows, heads = w.heads;
  const NodeRowProjections& x = projections;
  DenseVector query_adjoint(n * h), keys_adjoint(n * T * h), values_adjoint(n * T * h);
  dense_for(n, node_grain(h, T), [&](std::size_t first, std::size_t last) {
    DenseVector keys_t_adjoint(h * T), values_t_adjoint(h * T), score_adjoint(heads * T);
    AttentionScratch scratch;
    scratch.shape(h, heads, T);
    for (std::size_t i = first; i < last; ++i) {
      std::fill(keys_t_adjoint.begin(), keys_t_adjoint.end(), 0.0);
      std::fill(values_t_adjoint.begin(), values_t_adjoint.end(), 0.0);
      const AttentionRows node{&x.keys[i * T * h], &x.keys_t[i * h * T], &x.values[i * T * h],
                               &x.values_t[i * h * T], T, T};
      tape_attention_reverse(out_adjoint + i * h, &x.query[i * h], node, h, heads, &exps[i * heads * T],
                             &totals[i * heads], &query_adjoint[i * h], keys_t_adjoint.data(), values_t_adjoint.data(),
                             score_adjoint.data(), scratch);
      transpose_back(keys_t_adjoint.data(), T, h, T, &keys_adjoint[i * T * h]);
      transpose_back(values_t_adjoint.data(), T, h, T, &values_adjoint[i * T * h]);
    }
  });
  projections.reverse(w, query_adjoint.data(), keys_adjoint.data(), values_adjoint.data(), embedded_adjoint);
}

}  // namespace vantrel::geo_st

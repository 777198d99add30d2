#include "graph_transformer/training/dense_diffusion.hpp"

#include <algorithm>
#include <cmath>

#include "graph_transformer/training/dense_profiles.hpp"
#include "vantrel/geo_st/graph_transformer/tape.hpp"

namespace vantrel::geo_st {

namespace {

constexpr std::size_t adaptive_embedding_width = 10;

// out[i][u] = 0 + sum over node i's pairs of weight v[j][u], for nodes [0, n).
void pairs_apply(const std::uint64_t* indptr, const std::uint64_t* indices, const double* weights, std::size_t n,
                 const double* v, std::size_t width, double* out) {
  for (std::size_t i = 0; i < n; ++i) {
    double* o = out + i * width;
    std::fill(o, o + width, 0.0);
    for (std::uint64_t k = indptr[i]; k < indptr[i + 1]; ++k) {
      const double weight = weights[k];
      const double* row = v + indices[k] * width;
      for (std::size_t u = 0; u < width; ++u) o[u] = o[u] + weight * row[u];
    }
  }
}

// Its reverse: nodes and pairs last first; either adjoint may be null.
void pairs_apply_reverse(const std::uint64_t* indptr, const std::uint64_t* indices, const double* weights,
                         std::size_t n, const double* v, std::size_t width, const double* g, double* v_adjoint,
                         double* weight_adjoint) {
  for (std::size_t i = n; i-- > 0;) {
    const double* gi = g + i * width;
    for (std::uint64_t k = indptr[i + 1]; k-- > indptr[i];) {
      const std::size_t j = indices[k];
      if (v_adjoint != nullptr) {
        const double weight = weights[k];
        double* a = v_adjoint + j * width;
        for (std::size_t u = 0; u < width; ++u) a[u] = a[u] + gi[u] * weight;
      }
      if (weight_adjoint != nullptr) {
        const double* row = v + j * width;
        double acc = weight_adjoint[k];
        for (std::size_t u = width; u-- > 0;) acc = acc + gi[u] * row[u];
        weight_adjoint[k] = acc;
      }
    }
  }
}

}  // namespace

DenseSupport stored_support(const CsrAdjacency& graph) {
  return DenseSupport{graph.indptr, graph.indices, DenseVector(graph.data.begin(), graph.data.end())};
}

DenseSupport reverse_support(const CsrAdjacency& graph, std::size_t nodes) {
  const CsrAdjacency reverse = row_normalize_adjacency(reverse_normalized_adjacency(graph, nodes));
  return DenseSupport{reverse.indptr, reverse.indices, DenseVector(reverse.data.begin(), reverse.data.end())};
}

void AdaptiveSupport::forward(DenseWindow& w, std::uint64_t rows, std::uint64_t columns) {
  row_table = rows;
  column_table = columns;
  const CsrAdjacency& graph = w.graph;
  const std::size_t n = w.n;
  support.indptr.assign(1, 0);
  support.indices.clear();
  for (std::size_t i = 0; i < n; ++i) {
    const auto begin = graph.indices.begin() + static_cast<std::ptrdiff_t>(graph.indptr[i]);
    const auto end = graph.indices.begin() + static_cast<std::ptrdiff_t>(graph.indptr[i + 1]);
    support.indices.insert(support.indices.end(), begin, end);
    if (std::find(begin, end, i) == end) support.indices.push_back(i);
    support.indptr.push_back(support.indices.size());
  }
  const std::size_t pairs = support.indices.size();
  scores.resize(pairs);
  exps.resize(pairs);
  support.weights.resize(pairs);
  totals.resize(n);
  DenseVector logits;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t first = support.indptr[i];
    const std::size_t count = support.indptr[i + 1] - first;
    logits.resize(count);
    const double* row = w.p + rows + adaptive_embedding_width * i;
    for (std::size_t k = 0; k < count; ++k) {
      const double* column = w.p + columns + adaptive_embedding_width * support.indices[first + k];
      double acc = 0.0;
      for (std::size_t d = 0; d < adaptive_embedding_width; ++d) acc = acc + row[d] * column[d];
      scores[first + k] = acc;
      logits[k] = tape_larger(acc, 0.0);
    }
    totals[i] = tape_softmax_values(logits.data(), count, &exps[first], &support.weights[first]);
  }
  w.note(scores);
  w.note(exps);
  w.note(support.weights);
}

void AdaptiveSupport::reverse(DenseWindow& w, const double* weight_adjoint) const {
  double* gradient = w.gradient.data();
  const std::size_t n = w.n;
  DenseVector logit_adjoint;
  for (std::size_t i = n; i-- > 0;) {
    const std::uint64_t first = support.indptr[i];
    const std::size_t count = support.indptr[i + 1] - first;
    logit_adjoint.resize(count);
    tape_softmax_reverse(weight_adjoint + first, count, &exps[first], totals[i], logit_adjoint.data());
    const std::uint64_t row = row_table + adaptive_embedding_width * i;
    for (std::size_t k = count; k-- > 0;) {
      // The floor at 0 passes the adjoint on where the score reached it.
      if (!(scores[first + k] >= 0.0)) continue;
      const double g = logit_adjoint[k];
      const std::uint64_t column = column_table + adaptive_embedding_width * support.indices[first + k];
      for (std::size_t d = adaptive_embedding_width; d-- > 0;) {
        gradient[row + d] = gradient[row + d] + g * w.p[column + d];
        gradient[column + d] = gradient[column + d] + g * w.p[row + d];
      }
    }
  }
}

void apply_support(const DenseSupport& s, const double* v, std::size_t width, double* out) {
  pairs_apply(s.indptr.data(), s.indices.data(), s.weights.data(), s.indptr.size() - 1, v, width, out);
}

void apply_support_reverse(const DenseSupport& s, const double* v, std::size_t width, const double* g,
                           double* v_adjoint, double* weight_adjoint) {
  pairs_apply_reverse(s.indptr.data(), s.indices.data(), s.weights.data(), s.indptr.size() - 1, v, width, g,
                      v_adjoint, weight_adjoint);
}

void edge_convolution(const DenseWindow& w, const double* x, double* sum) {
  pairs_apply(w.graph.indptr.data(), w.graph.indices.data(), w.graph.data.data(), w.n, x, w.h, sum);
}

void edge_convolution_reverse(const DenseWindow& w, const double* sum_adjoint, double* x_adjoint) {
  pairs_apply_reverse(w.graph.indptr.data(), w.graph.indices.data(), w.graph.data.data(), w.n, nullptr, w.h,
                      sum_adjoint, x_adjoint, nullptr);
}

void convolution_inputs(const ConvolutionSupports& s, const double* v, std::size_t n, std::size_t h,
                        double* diffused, double* inputs) {
  double* d = diffused;
  const std::size_t block = n * h;
  apply_support(*s.forward, v, h, d);
  apply_support(*s.forward, d, h, d + block);
  apply_support(*s.backward, v, h, d + 2 * block);
  apply_support(*s.backward, d + 2 * block, h, d + 3 * block);
  apply_support(*s.adaptive, v, h, d + 4 * block);
  apply_support(*s.adaptive, d + 4 * block, h, d + 5 * block);
  for (std::size_t i = 0; i < n; ++i) {
    double* row = inputs + i * 7 * h;
    std::copy_n(v + i * h, h, row);
    for (std::size_t part = 0; part < 6; ++part) std::copy_n(d + part * block + i * h, h, row + (part + 1) * h);
  }
}

void convolution_inputs_reverse(const ConvolutionSupports& s, const double* v, std::size_t n, std::size_t h,
                                const double* diffused, const double* inputs_adjoint, double* v_adjoint,
                                double* adaptive_adjoint) {
  const std::size_t block = n * h;
  DenseVector parts(7 * block);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t part = 0; part < 7; ++part) {
      std::copy_n(inputs_adjoint + i * 7 * h + part * h, h, &parts[part * block + i * h]);
    }
  }
  const double* d = diffused;
  double* a = parts.data();
  if (v_adjoint != nullptr) std::copy_n(a, block, v_adjoint);
  // Each second power's product, then the first power's, for the adaptive, backward and forward
  // supports: the reverse of the order they were computed in.
  apply_support_reverse(*s.adaptive, d + 4 * block, h, a + 6 * block, a + 5 * block, adaptive_adjoint);
  apply_support_reverse(*s.adaptive, v, h, a + 5 * block, v_adjoint, adaptive_adjoint);
  apply_support_reverse(*s.backward, d + 2 * block, h, a + 4 * block, a + 3 * block, nullptr);
  if (v_adjoint != nullptr) apply_support_reverse(*s.backward, v, h, a + 3 * block, v_adjoint, nullptr);
  apply_support_reverse(*s.forward, d, h, a + 2 * block, a + block, nullptr);
  if (v_adjoint != nullptr) apply_support_reverse(*s.forward, v, h, a + block, v_adjoint, nullptr);
}

}  // namespace vantrel::geo_st

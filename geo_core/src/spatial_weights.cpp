#include "vantrel/geo_core/spatial_weights.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "parallel.hpp"
#include "vantrel/accel/capacity.hpp"
#include "vantrel/geo_core/error.hpp"

namespace vantrel::geo_core {

namespace {

bool is_valid_weight(double w) { return std::isfinite(w) && !(w < 0.0); }

// The operations below index through indptr; a record assembled by hand without the constructor
// must not turn into out-of-bounds reads.
void require_consistent_rows(const SpatialWeights& w) {
  if (w.indptr.empty() || w.indptr.size() - 1 != w.n_nodes || w.indptr.front() != 0 || w.indptr.back() != w.indices.size() ||
      w.data.size() != w.indices.size() || !std::is_sorted(w.indptr.begin(), w.indptr.end()) ||
      std::any_of(w.indices.begin(), w.indices.end(), [&](std::size_t j) { return j >= w.n_nodes; })) {
    throw std::logic_error("spatial weights record bypassed its validating constructor");
  }
}

}  // namespace

SpatialWeights spatial_weights_new(std::size_t n_nodes, std::vector<std::size_t> indptr,
                                   std::vector<std::size_t> indices, std::vector<double> data,
                                   std::optional<std::vector<std::string>> node_ids, bool row_normalized) {
  if (indptr.empty() || n_nodes == 0 || indptr.size() - 1 != n_nodes || indptr.front() != 0 ||
      indptr.back() != indices.size()) {
    throw_geo_error("invalid CSR indptr for n_nodes/nnz");
  }
  if (data.size() != indices.size()) throw_geo_error("invalid CSR shape");
  if (!std::is_sorted(indptr.begin(), indptr.end())) throw_geo_error("invalid CSR shape");
  if (std::any_of(indices.begin(), indices.end(), [&](std::size_t j) { return j >= n_nodes; }) ||
      !std::all_of(data.begin(), data.end(), is_valid_weight)) {
    throw_geo_error("CSR indices and data must be valid");
  }
  if (node_ids && node_ids->size() != n_nodes) throw_geo_error("node_ids length must match n_nodes");
  return SpatialWeights{n_nodes, std::move(indptr), std::move(indices), std::move(data), std::move(node_ids),
                        row_normalized};
}

SpatialWeights spatial_weights_from_edges(std::size_t n_nodes, std::span<const SpatialEdge> edges, bool symmetric) {
  if (n_nodes == 0) throw_geo_error("n_nodes must be positive");
  for (const auto& [i, j, w] : edges) {
    if (i >= n_nodes || j >= n_nodes || !is_valid_weight(w)) {
      throw_geo_error("edges must reference valid nodes with non-negative finite weights");
    }
  }

  // Every contribution in the order the edges give them, bucketed by row (counting sort, stable),
  // then ordered by column within the row (stable), so each entry sums its weights in edge order.
  struct Contribution {
    std::size_t column;
    double weight;
  };
  // n_nodes sizes the row pointers however few edges there are.
  const std::size_t pointers = n_nodes < std::numeric_limits<std::size_t>::max() ? n_nodes + 1 : n_nodes;
  accel::require_capacity("n_nodes " + std::to_string(n_nodes), {pointers}, sizeof(std::size_t));
  std::vector<std::size_t> indptr(n_nodes + 1, 0);
  auto for_each_contribution = [&](auto&& emit) {
    for (const auto& [i, j, w] : edges) {
      emit(i, j, w);
      if (symmetric && i != j) emit(j, i, w);
    }
  };
  for_each_contribution([&](std::size_t row, std::size_t, double) { ++indptr[row + 1]; });
  std::partial_sum(indptr.begin(), indptr.end(), indptr.begin());
  std::vector<Contribution> contributions(indptr.back());
  {
    std::vector<std::size_t> next(indptr.begin(), indptr.end() - 1);
    for_each_contribution([&](std::size_t row, std::size_t column, double weight) {
      contributions[next[row]++] = Contribution{column, weight};
    });
  }

  std::vector<std::size_t> out_indptr;
  out_indptr.reserve(n_nodes + 1);
  out_indptr.push_back(0);
  std::vector<std::size_t> indices;
  std::vector<double> data;
  indices.reserve(contributions.size());
  data.reserve(contributions.size());
  for (std::size_t row = 0; row < n_nodes; ++row) {
    const auto first = contributions.begin() + static_cast<std::ptrdiff_t>(indptr[row]);
    const auto last = contributions.begin() + static_cast<std::ptrdiff_t>(indptr[row + 1]);
    std::stable_sort(first, last, [](const Contribution& a, const Contribution& b) { return a.column < b.column; });
    for (auto it = first; it != last;) {
      const std::size_t column = it->column;
      double sum = 0.0;  // a new entry starts at 0, so a lone -0.0 is stored as 0.0
      for (; it != last && it->column == column; ++it) sum += it->weight;
      indices.push_back(column);
      data.push_back(sum);
    }
    out_indptr.push_back(indices.size());
  }
  return spatial_weights_new(n_nodes, std::move(out_indptr), std::move(indices), std::move(data), std::nullopt,
                             false);
}

bool spatial_weights_is_symmetric(const SpatialWeights& weights, double tolerance) {
  if (!std::isfinite(tolerance) || tolerance < 0.0) return false;
  require_consistent_rows(weights);
  // Each row's entries ordered by column; of a column stored twice the entry stored last counts.
  struct Entry {
    std::size_t column;
    double weight;
  };
  const std::size_t n = weights.n_nodes;
  std::vector<Entry> entries(weights.indices.size());
  std::vector<std::size_t> row_end(n);
  parallel::for_chunks(n, 1024, [&](std::size_t begin, std::size_t end) {
    for (std::size_t row = begin; row < end; ++row) {
      const std::size_t first = weights.indptr[row], last = weights.indptr[row + 1];
      for (std::size_t k = first; k < last; ++k) entries[k] = Entry{weights.indices[k], weights.data[k]};
      const auto b = entries.begin() + static_cast<std::ptrdiff_t>(first);
      const auto e = entries.begin() + static_cast<std::ptrdiff_t>(last);
      std::stable_sort(b, e, [](const Entry& a, const Entry& c) { return a.column < c.column; });
      std::size_t out = first;
      for (std::size_t k = first; k < last; ++k) {
        if (k + 1 < last && entries[k + 1].column == entries[k].column) continue;
        entries[out++] = entries[k];
      }
      row_end[row] = out;
    }
  });
  // The answer does not depend on the order the entries are looked at, so rows run in parallel.
  std::atomic<bool> symmetric{true};
  parallel::for_chunks(n, 1024, [&](std::size_t begin, std::size_t end) {
    for (std::size_t row = begin; row < end && symmetric.load(std::memory_order_relaxed); ++row) {
      for (std::size_t k = weights.indptr[row]; k < row_end[row]; ++k) {
        const std::size_t c = entries[k].column;
        const auto b = entries.begin() + static_cast<std::ptrdiff_t>(weights.indptr[c]);
        const auto e = entries.begin() + static_cast<std::ptrdiff_t>(row_end[c]);
        const auto it = std::lower_bound(b, e, row, [](const Entry& a, std::size_t r) { return a.column < r; });
        const double mirrored = it != e && it->column == row ? it->weight : 0.0;
        if (!(std::fabs(entries[k].weight - mirrored) <= tolerance)) {
          symmetric.store(false, std::memory_order_relaxed);
          return;
        }
      }
    }
  });
  return symmetric.load();
}

SpatialWeights spatial_weights_row_normalize(const SpatialWeights& weights) {
  require_consistent_rows(weights);
  SpatialWeights out = weights;
  for (std::size_t row = 0; row < out.n_nodes; ++row) {
    const std::size_t first = out.indptr[row], last = out.indptr[row + 1];
    double sum = 0.0;
    for (std::size_t k = first; k < last; ++k) sum += out.data[k];
    if (sum > 0.0) {
      for (std::size_t k = first; k < last; ++k) out.data[k] /= sum;
    }
  }
  out.row_normalized = true;
  return out;
}

std::vector<std::size_t> spatial_weights_isolated_nodes(const SpatialWeights& weights) {
  require_consistent_rows(weights);
  std::vector<std::size_t> isolated;
  for (std::size_t row = 0; row < weights.n_nodes; ++row) {
    if (weights.indptr[row] == weights.indptr[row + 1]) isolated.push_back(row);
  }
  return isolated;
}

}  // namespace vantrel::geo_core

#include "vantrel/neural/graphsage/hetero_layers.hpp"

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "graphsage/aggregation.hpp"
#include "graphsage/hetero_aggregation.hpp"
#include "numeric.hpp"
#include "parallel.hpp"
#include "vantrel/neural/error.hpp"
#include "vantrel/neural/splitmix.hpp"

namespace vantrel::neural {

namespace detail {

std::optional<DiffusionCsr> relation_major_csr(const RelationNeighborLists& lists) {
  constexpr std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
  const std::size_t n = lists.node_count();
  const std::size_t relations = lists.relation_count;
  const std::size_t rows = lists.lists.list_count();
  if (rows > limit || lists.lists.entry_count() > limit) return std::nullopt;
  DiffusionCsr csr;
  csr.indptr.reserve(rows + 1);
  csr.indptr.push_back(0);
  csr.indices.reserve(lists.lists.entry_count());
  csr.weights.reserve(lists.lists.entry_count());
  for (std::size_t r = 0; r < relations; ++r) {
    for (std::size_t i = 0; i < n; ++i) {
      const auto neighbors = lists.list(i, r);
      if (!neighbors.empty()) {
        const float scale = 1.0f / static_cast<float>(neighbors.size());
        for (const std::uint64_t j : neighbors) {
          csr.indices.push_back(static_cast<std::uint32_t>(r * n + j));
          csr.weights.push_back(scale);
        }
      }
      csr.indptr.push_back(static_cast<std::uint32_t>(csr.indices.size()));
    }
  }
  return csr;
}

std::vector<float> stacked_copies(std::span<const float> rows, std::size_t copies) {
  std::vector<float> out;
  out.reserve(rows.size() * copies);
  for (std::size_t c = 0; c < copies; ++c) out.insert(out.end(), rows.begin(), rows.end());
  return out;
}

}  // namespace detail

std::vector<HeteroGraphSageLayer> init_hetero_graphsage_layers(std::size_t input_dim, std::size_t relation_count,
                                                               std::span<const std::size_t> hidden_dims,
                                                               std::uint64_t seed) {
  SplitMix64 stream(seed);
  const auto draw_matrix = [&](std::size_t count, float scale) {
    std::vector<float> m(count);
    for (float& w : m) w = ((stream.next_unit_f32() * 2.0f) - 1.0f) * scale * 0.1f;
    return m;
  };
  std::vector<HeteroGraphSageLayer> layers;
  layers.reserve(hidden_dims.size());
  std::size_t in = input_dim;
  for (const std::size_t out : hidden_dims) {
    const auto count = detail::checked_mul(in, out);
    if (!count) throw std::bad_alloc();
    detail::allocatable<float>(*count);
    const float scale = 1.0f / std::sqrt(static_cast<float>(in));
    HeteroGraphSageLayer layer;
    layer.in_dim = in;
    layer.out_dim = out;
    layer.relation_weights.reserve(detail::allocatable<std::vector<float>>(relation_count));
    for (std::size_t r = 0; r < relation_count; ++r) layer.relation_weights.push_back(draw_matrix(*count, scale));
    layer.self_weight = draw_matrix(*count, scale);
    layer.bias.assign(out, 0.0f);
    layers.push_back(std::move(layer));
    in = out;
  }
  return layers;
}

HeteroForwardCache hetero_graphsage_forward(FloatMatrixView rows, std::span<const HeteroGraphSageLayer> layers,
                                            const RelationNeighborLists& adjacency,
                                            const accel::BackendSelection& selection) {
  const std::size_t n = rows.rows;
  HeteroForwardCache cache;
  cache.activations.push_back(FloatMatrix{std::vector<float>(rows.values.begin(), rows.values.end()), n, rows.cols});
  if (n == 0 || layers.empty()) return cache;
  const std::size_t relations = adjacency.lists.list_count() == 0 ? 0 : adjacency.relation_count;
  if (layers.front().relation_weights.size() != relations) {
    throw_invalid_argument("relation count must match hetero neighbor tensor");
  }
  if (adjacency.node_count() != n) throw std::logic_error("hetero forward pass: one node per row expected");

  std::optional<detail::DiffusionCsr> csr;
  bool csr_tried = false;
  for (const HeteroGraphSageLayer& layer : layers) {
    const FloatMatrixView h = view_of(cache.activations.back());
    const std::size_t in = layer.in_dim;
    if (h.cols != in || layer.relation_weights.size() != relations) {
      throw std::logic_error("hetero forward pass: layer shapes differ from the rows");
    }
    FloatMatrix means = zero_matrix(n, relations * in);
    std::optional<std::size_t> workload = detail::checked_mul(n, relations);
    if (workload) workload = detail::checked_mul(*workload, in);
    bool accelerated = detail::accelerate(selection, workload);
    if (accelerated && !csr_tried) {
      csr = detail::relation_major_csr(adjacency);
      csr_tried = true;
    }
    accelerated = accelerated && csr.has_value();
    if (accelerated) {
      const std::vector<float> operand = detail::stacked_copies(h.values, relations);
      const std::vector<float> relation_major = detail::csr_diffusion(selection, *csr, in, operand);
      for (std::size_t r = 0; r < relations; ++r) {
        for (std::size_t i = 0; i < n; ++i) {
          std::copy_n(relation_major.begin() + static_cast<std::ptrdiff_t>((r * n + i) * in), in,
                      means.values.begin() + static_cast<std::ptrdiff_t>((i * relations + r) * in));
        }
      }
    } else {
      // List i * R + r is row i * R + r of the means seen as (n * R) rows of `in` values.
      detail::mean_rows_cpu(adjacency.lists, h, means.values);
    }

    const FloatMatrix concatenated = detail::concat_columns(h, view_of(means));
    std::vector<float> stacked(layer.self_weight);
    for (const auto& matrix : layer.relation_weights) stacked.insert(stacked.end(), matrix.begin(), matrix.end());
    std::optional<std::size_t> multiply_adds = detail::checked_mul(n, concatenated.cols);
    if (multiply_adds) multiply_adds = detail::checked_mul(*multiply_adds, layer.out_dim);
    FloatMatrix pre = detail::dense_layer(detail::dense_selection(selection, multiply_adds), view_of(concatenated),
                                          stacked, layer.bias);
    FloatMatrix activated = detail::relu(pre);
    cache.layer_caches.push_back(HeteroLayerCache{std::move(pre), std::move(means)});
    cache.activations.push_back(std::move(activated));
  }
  return cache;
}

}  // namespace vantrel::neural

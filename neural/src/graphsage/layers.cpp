#include "vantrel/neural/graphsage/layers.hpp"

#include <cmath>
#include <new>
#include <stdexcept>

#include "graphsage/aggregation.hpp"
#include "numeric.hpp"
#include "vantrel/neural/splitmix.hpp"

namespace vantrel::neural {

std::vector<GraphSageLayer> init_graphsage_layers(std::size_t input_dim, std::span<const std::size_t> hidden_dims,
                                                  std::uint64_t seed) {
  SplitMix64 stream(seed);
  std::vector<GraphSageLayer> layers;
  layers.reserve(hidden_dims.size());
  std::size_t in = input_dim;
  for (const std::size_t out : hidden_dims) {
    const auto count = detail::checked_mul(in, out);
    if (!count) throw std::bad_alloc();
    detail::allocatable<float>(*count);
    GraphSageLayer layer;
    layer.in_dim = in;
    layer.out_dim = out;
    layer.self_weight.resize(*count);
    layer.neigh_weight.resize(*count);
    layer.bias.assign(out, 0.0f);
    const float scale = 1.0f / std::sqrt(static_cast<float>(in));
    for (std::size_t k = 0; k < *count; ++k) {
      const float u1 = stream.next_unit_f32();
      layer.self_weight[k] = ((u1 + u1) - 1.0f) * scale * 0.1f;
      const float u2 = stream.next_unit_f32();
      layer.neigh_weight[k] = ((u2 + u2) - 1.0f) * scale * 0.1f;
    }
    layers.push_back(std::move(layer));
    in = out;
  }
  return layers;
}

GraphSageForwardCache graphsage_forward(FloatMatrixView rows, std::span<const GraphSageLayer> layers,
                                        const NeighborLists& adjacency, const accel::BackendSelection& selection) {
  const std::size_t n = rows.rows;
  GraphSageForwardCache cache;
  cache.activations.push_back(FloatMatrix{std::vector<float>(rows.values.begin(), rows.values.end()), n, rows.cols});
  if (n == 0 || layers.empty()) return cache;
  if (adjacency.list_count() != n) throw std::logic_error("GraphSAGE forward pass: one neighbour list per row expected");
  std::optional<detail::DiffusionCsr> csr;
  for (const GraphSageLayer& layer : layers) {
    const FloatMatrixView x = view_of(cache.activations.back());
    const std::size_t in = layer.in_dim;
    if (x.cols != in) throw std::logic_error("GraphSAGE forward pass: layer input width differs from the rows");

    FloatMatrix mean = zero_matrix(n, in);
    bool accelerated = detail::accelerate(selection, detail::checked_mul(n, in));
    if (accelerated && !csr) {
      csr = detail::mean_diffusion_csr(adjacency);
      accelerated = csr.has_value();
    }
    if (accelerated) {
      mean.values = detail::csr_diffusion(selection, *csr, in, x.values);
    } else {
      detail::mean_rows_cpu(adjacency, x, mean.values);
    }

    const FloatMatrix concatenated = detail::concat_columns(x, view_of(mean));
    std::vector<float> stacked(layer.self_weight);
    stacked.insert(stacked.end(), layer.neigh_weight.begin(), layer.neigh_weight.end());
    std::optional<std::size_t> multiply_adds = detail::checked_mul(n, 2 * in);
    if (multiply_adds) multiply_adds = detail::checked_mul(*multiply_adds, layer.out_dim);
    FloatMatrix pre = detail::dense_layer(detail::dense_selection(selection, multiply_adds), view_of(concatenated),
                                          stacked, layer.bias);
    FloatMatrix activated = detail::relu(pre);
    cache.layer_caches.push_back(GraphSageLayerCache{std::move(pre), std::move(mean)});
    cache.activations.push_back(std::move(activated));
  }
  return cache;
}

}  // namespace vantrel::neural

#include <cmath>
#include <limits>

#include "accel_bridge.hpp"
#include "node2vec/skipgram.hpp"
#include "node2vec/walk_engine.hpp"
#include "numeric.hpp"
#include "parallel.hpp"
#include "size_checks.hpp"
#include "vantrel/accel/capacity.hpp"
#include "vantrel/neural/error.hpp"
#include "vantrel/neural/node2vec/encoder.hpp"
#include "vantrel/neural/node2vec/graph.hpp"
#include "vantrel/neural/node2vec/sampling.hpp"
#include "vantrel/neural/node2vec/walks.hpp"

namespace vantrel::neural {

namespace {

constexpr std::uint64_t training_salt = 0x5eed5eedULL;

// The noise distribution of the negative draws: out-weight^0.75 per node, normalised.
AliasTable noise_table(const WeightedDirectedGraph& graph) {
  std::vector<float> weights = negative_sampling_weights(graph);
  float total = 0.0f;
  for (const float w : weights) total = total + w;
  if (total == 0.0f) {
    std::fill(weights.begin(), weights.end(), 1.0f / static_cast<float>(weights.size()));
  } else {
    for (float& w : weights) w = w / total;
  }
  return build_alias_table(weights);
}

// Every row scaled to unit Euclidean length; zero rows stay zero.
void normalize_rows(std::vector<float>& values, std::size_t dim) {
  const std::size_t rows = values.size() / dim;
  detail::parallel_blocks(rows, detail::grain_for(dim), [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      float* row = values.data() + r * dim;
      float squares = 0.0f;
      for (std::size_t k = 0; k < dim; ++k) squares = squares + row[k] * row[k];
      if (!(squares > 0.0f)) continue;
      const float norm = std::sqrt(squares);
      for (std::size_t k = 0; k < dim; ++k) row[k] = row[k] / norm;
    }
  });
}

// The accelerated path addresses parameters with 32-bit indices: 2 * node_count * dim of them.
bool fits_parameter_indices(std::size_t node_count, std::size_t dim) {
  const auto block = detail::checked_mul(node_count, dim);
  return block && *block <= (std::uint64_t{1} << 31);
}

}  // namespace

FloatMatrix train_node2vec_encoder(Node2VecEncoder& encoder, std::uint64_t node_count, std::span<const NodeEdge> edges,
                                   std::optional<std::span<const float>> edge_weights) {
  if (node_count == 0) throw_invalid_argument("node_count must be positive");
  const Node2VecConfig& config = encoder.config;
  detail::check_node2vec_sizes(config, node_count);
  const std::vector<float> weights = resolve_edge_weights(edges.size(), edge_weights);
  const WeightedDirectedGraph graph = build_weighted_directed_graph(node_count, edges, weights);
  // Walks and pairs hold node ids in 32 bits; a graph with more nodes could not hold its vectors
  // in memory anyway.
  if (node_count > std::numeric_limits<std::uint32_t>::max()) {
    throw accel::CapacityExceeded(detail::named("node_count", node_count) +
                                  " is too large: walks hold node ids in 32 bits");
  }
  // Held in memory, as check_node2vec_sizes found: the product neither overflows nor outgrows a vector.
  const std::size_t table_size = node_count * config.dim;

  const WalkContext context{node_count, &config, &graph};
  const detail::FlatWalks walks = detail::all_walks(context);
  std::vector<detail::NodePairU32> pairs = detail::flat_window_pairs(walks, config.window_size);

  SplitMix64 stream(config.seed ^ training_salt);
  detail::SkipGramState state;
  state.input.resize(table_size);
  const float spread = 0.5f / static_cast<float>(config.dim);
  for (float& value : state.input) value = ((stream.next_unit_f32() - 0.5f) * 2.0f) * spread;
  state.context.assign(table_size, 0.0f);

  const std::uint64_t workload = detail::saturating_mul(
      detail::saturating_mul(pairs.size(), detail::saturating_add(config.negative_samples, 1)), config.epochs);
  const bool accelerated = !detail::is_cpu(encoder.backend) && workload >= detail::accelerated_threshold &&
                           fits_parameter_indices(node_count, config.dim);
  if (pairs.empty()) {
    detail::check_loss_curve(config.epochs);
    state.loss_curve.assign(detail::allocatable<float>(config.epochs), 0.0f);
  } else {
    const AliasTable noise = noise_table(graph);
    const detail::SkipGramProblem problem{&config, node_count, &pairs, &noise};
    if (accelerated) {
      detail::train_skipgram_accelerated(problem, encoder.backend, stream, state);
    } else {
      detail::train_skipgram_cpu(problem, stream, state);
    }
  }
  if (config.normalize) normalize_rows(state.input, config.dim);

  encoder.loss_curve = std::move(state.loss_curve);
  encoder.embeddings = FloatMatrix{std::move(state.input), node_count, config.dim};
  encoder.context_embeddings = FloatMatrix{std::move(state.context), node_count, config.dim};
  return encoder.embeddings;
}

}  // namespace vantrel::neural

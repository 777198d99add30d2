#include "vantrel/neural/graph_features/directional.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "accel_bridge.hpp"
#include "graphsage/aggregation.hpp"
#include "numeric.hpp"
#include "parallel.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/accel/parallel.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

namespace {

constexpr std::array<std::string_view, 23> base_names{
    "source_target_embedding",      "target_source_embedding",   "forward_reverse_similarity_delta",
    "source_outbound_strength",     "target_inbound_strength",   "flow_imbalance_ratio",
    "directed_temporal_drift",      "source_target_affinity",    "target_source_affinity",
    "forward_flow_weight",          "reverse_flow_weight",       "flow_asymmetry",
    "source_out_degree_weighted",   "target_in_degree_weighted", "od_forward_similarity",
    "od_reverse_similarity",        "origin_outbound_strength",  "destination_inbound_strength",
    "forward_flow_volume_30d",      "reverse_flow_volume_30d",   "directional_market_drift",
    "directional_acceptance_rate",  "directional_price_pressure"};

// Edges or nodes walked between two polls: graphs of tens of millions of edges take seconds.
constexpr std::size_t poll_stride = std::size_t{1} << 16;

const char* const embedding_rows_message = "embedding rows must be finite with a consistent positive width";

std::vector<float> resolve_edge_values(std::optional<std::span<const float>> values, std::string_view name,
                                       std::size_t edge_count, float fill) {
  if (!values) return std::vector<float>(edge_count, fill);
  if (values->size() != edge_count) throw_invalid_argument(std::string(name) + " length must match edge count");
  return std::vector<float>(values->begin(), values->end());
}

// The mean-aggregation lists of one direction: per node the other ends of its edges in edge order,
// duplicates kept, each weighing 1 / their number.
NeighborLists directional_lists(std::uint64_t node_count, std::span<const NodeEdge> edges, bool forward) {
  if (node_count == std::numeric_limits<std::uint64_t>::max()) throw std::bad_alloc();
  NeighborLists lists;
  lists.offsets.assign(node_count + 1, 0);
  for (std::size_t e = 0; e < edges.size(); ++e) {
    accel::check_interrupt_every(e, poll_stride);
    ++lists.offsets[(forward ? edges[e].first : edges[e].second) + 1];
  }
  for (std::uint64_t i = 0; i < node_count; ++i) lists.offsets[i + 1] += lists.offsets[i];
  lists.ids.resize(edges.size());
  std::vector<std::size_t> cursor(lists.offsets.begin(), lists.offsets.end() - 1);
  for (std::size_t e = 0; e < edges.size(); ++e) {
    accel::check_interrupt_every(e, poll_stride);
    const auto [source, target] = edges[e];
    lists.ids[cursor[forward ? source : target]++] = forward ? target : source;
  }
  // The accelerator's matrix holds 32-bit ids and offsets.
  constexpr std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
  for (std::uint64_t i = 0; i < node_count; ++i) {
    accel::check_interrupt_every(i, poll_stride);
    for (const std::uint64_t j : lists.list(i)) {
      if (j > limit) throw_invalid_argument("graph node index exceeds u32");
    }
    if (lists.offsets[i + 1] > limit) throw_invalid_argument("graph edge count exceeds u32");
  }
  return lists;
}

float cosine(const float* a, const float* b, std::size_t width) {
  float aa = 0.0f;
  float bb = 0.0f;
  float ab = 0.0f;
  for (std::size_t k = 0; k < width; ++k) aa = aa + a[k] * a[k];
  for (std::size_t k = 0; k < width; ++k) bb = bb + b[k] * b[k];
  if (aa == 0.0f || bb == 0.0f) return 0.0f;
  for (std::size_t k = 0; k < width; ++k) ab = ab + a[k] * b[k];
  return ab / (std::sqrt(aa) * std::sqrt(bb));
}

std::vector<std::size_t> select_directional_features(std::span<const std::string> full_names,
                                                     std::span<const std::string> requested) {
  std::vector<std::size_t> selected;
  if (requested.empty()) {
    for (std::size_t i = 0; i < full_names.size(); ++i) selected.push_back(i);
    return selected;
  }
  for (const std::string& name : requested) {
    for (std::size_t i = 0; i < full_names.size(); ++i) {
      if (full_names[i] == name) {
        selected.push_back(i);
        break;
      }
    }
  }
  if (selected.empty()) throw_invalid_argument("directional_features contains no recognized feature names");
  return selected;
}

}  // namespace

std::span<const std::string_view> directional_feature_base_names() { return base_names; }

DirectionalFeatureTable compute_directional_features(const DirectionalFeatureRequest& request) {
  if (request.prefix.empty()) throw_invalid_argument("directional feature prefix must be non-empty");
  const std::uint64_t n = request.node_count;
  const FloatMatrixView z = request.embeddings;
  if (z.rows != n) throw NeuralError::invalid_row_count(n, z.rows);
  if (z.rows == 0 || z.cols == 0) throw_invalid_argument(embedding_rows_message);
  for (const float v : z.values) {
    if (!std::isfinite(v)) throw_invalid_argument(embedding_rows_message);
  }
  const std::size_t width = z.cols;
  const std::size_t edge_count = request.edges.size();
  const std::vector<float> weights = resolve_edge_values(request.edge_weights, "edge_weights", edge_count, 1.0f);
  const std::vector<float> stamps = resolve_edge_values(request.edge_timestamps, "edge_timestamps", edge_count, 0.0f);
  // A non-finite weight would turn the strengths and every ratio of both endpoints into NaN.
  for (const float w : weights) {
    if (!std::isfinite(w)) throw_invalid_argument("edge_weights must be finite");
  }

  std::vector<float> out_strength(n, 0.0f), in_strength(n, 0.0f), out_timed(n, 0.0f), in_timed(n, 0.0f);
  for (std::size_t e = 0; e < edge_count; ++e) {
    accel::check_interrupt_every(e, poll_stride);
    const auto [source, target] = request.edges[e];
    if (source >= n || target >= n) throw_invalid_argument("edge endpoint must be in [0, node_count)");
    const float w = weights[e];
    out_strength[source] = out_strength[source] + w;
    in_strength[target] = in_strength[target] + w;
    out_timed[source] = out_timed[source] + w * stamps[e];
    in_timed[target] = in_timed[target] + w * stamps[e];
  }

  accel::BackendSelection selection = detail::select_backend(request.backend, accel::AcceleratorOperation::CsrDiffusion);
  const bool accelerated = detail::accelerate(selection, detail::checked_mul(width, edge_count));
  const NeighborLists forward = directional_lists(n, request.edges, true);
  const NeighborLists reverse = directional_lists(n, request.edges, false);
  FloatMatrix forward_mean = zero_matrix(n, width);
  FloatMatrix reverse_mean = zero_matrix(n, width);
  if (accelerated) {
    forward_mean.values = detail::csr_diffusion(selection, *detail::mean_diffusion_csr(forward), width, z.values);
    reverse_mean.values = detail::csr_diffusion(selection, *detail::mean_diffusion_csr(reverse), width, z.values);
  } else {
    // The CPU kernel of the diffusion, over nodes in parallel.
    detail::mean_rows_cpu(forward, z, forward_mean.values);
    detail::mean_rows_cpu(reverse, z, reverse_mean.values);
  }

  std::vector<std::string> full_names;
  full_names.reserve(base_names.size());
  for (const std::string_view base : base_names) full_names.push_back(std::string(request.prefix) + "_" + std::string(base));
  const std::vector<std::size_t> selected = select_directional_features(full_names, request.requested_features);

  DirectionalFeatureTable table;
  for (const std::size_t index : selected) table.feature_names.push_back(full_names[index]);
  table.rows = zero_matrix(n, selected.size());
  accel::for_each_chunk(n, detail::grain_for(4 * width + 32), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const float* zi = z.values.data() + i * width;
      const float cos_f = cosine(zi, forward_mean.values.data() + i * width, width);
      const float cos_r = cosine(zi, reverse_mean.values.data() + i * width, width);
      const float out = out_strength[i];
      const float in = in_strength[i];
      const float total = out + in;
      const auto ratio = [&](float x) { return total == 0.0f ? 0.0f : x / total; };
      const float drift = out != 0.0f && in != 0.0f ? out_timed[i] / out - in_timed[i] / in : 0.0f;
      const std::array<float, 23> values{cos_f,        cos_r,     cos_f - cos_r,   out,       in,
                                         ratio(out - in), drift,  ratio(out),      ratio(in), out,
                                         in,           ratio(std::fabs(out - in)), out,       in,
                                         cos_f,        cos_r,     out,             in,        out,
                                         in,           drift,     ratio(out),      ratio(out - in)};
      float* row = table.rows.values.data() + i * selected.size();
      for (std::size_t c = 0; c < selected.size(); ++c) row[c] = values[selected[c]];
    }
  });
  return table;
}

DirectionalFeatureTable compute_directional_features(DirectionalFeatureRequest request,
                                                     std::span<const std::vector<float>> embedding_rows) {
  if (request.prefix.empty()) throw_invalid_argument("directional feature prefix must be non-empty");
  if (embedding_rows.size() != request.node_count) {
    throw NeuralError::invalid_row_count(request.node_count, embedding_rows.size());
  }
  const std::size_t width = embedding_rows.empty() ? 0 : embedding_rows.front().size();
  for (const auto& row : embedding_rows) {
    if (row.size() != width) throw_invalid_argument(embedding_rows_message);
  }
  const FloatMatrix embeddings = matrix_from_rows(embedding_rows, width);
  request.embeddings = view_of(embeddings);
  return compute_directional_features(request);
}

}  // namespace vantrel::neural

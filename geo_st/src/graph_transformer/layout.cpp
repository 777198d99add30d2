#include "vantrel/geo_st/graph_transformer/layout.hpp"

#include <limits>
#include <optional>
#include <string>

#include "graph_artifacts/compatibility_texts.hpp"
#include "vantrel/accel/capacity.hpp"
#include "vantrel/geo_st/error.hpp"

namespace vantrel::geo_st {

namespace {

// Unsigned arithmetic that remembers an overflow instead of wrapping.
struct Checked {
  std::uint64_t v = 0;
  bool overflow = false;

  Checked(std::uint64_t value) : v(value) {}  // NOLINT: plain numbers enter the arithmetic
  Checked(std::uint64_t value, bool over) : v(value), overflow(over) {}

  friend Checked operator+(Checked a, Checked b) {
    Checked out(0, a.overflow || b.overflow);
    out.overflow |= __builtin_add_overflow(a.v, b.v, &out.v);
    return out;
  }
  friend Checked operator*(Checked a, Checked b) {
    Checked out(0, a.overflow || b.overflow);
    out.overflow |= __builtin_mul_overflow(a.v, b.v, &out.v);
    return out;
  }
};

}  // namespace

std::uint64_t patch_length(std::uint64_t periodicity) { return periodicity / 24 > 1 ? periodicity / 24 : 1; }

std::uint64_t patch_rows(std::uint64_t context_window, std::uint64_t periodicity) {
  const std::uint64_t length = patch_length(periodicity);
  const std::uint64_t rows = context_window / length + (context_window % length != 0 ? 1 : 0);
  return rows > 1 ? rows : 1;
}

std::optional<GraphTransformerParameterLayout> checked_parameter_layout(
    std::uint64_t nodes, std::uint64_t hidden, std::uint64_t horizons, std::uint64_t experts, std::uint64_t graph_order,
    std::uint64_t periodicity, std::uint64_t context_window) {
  const Checked n(nodes), h(hidden), t(horizons), e(experts), k(graph_order);
  const Checked l(patch_length(periodicity));
  const Checked w(patch_rows(context_window, periodicity));
  const Checked o = h * (h + 1);
  const Checked sizes[45] = {
      h * 8,                    // e0 input projection
      h,                        // e1 time2vec frequencies
      h,                        // e2 time2vec phases
      h * (n + 1),              // e3 in-degree embeddings
      h * (n + 1),              // e4 out-degree embeddings
      o * 4, o * 4, o * 4,      // e5-e7 temporal query, key, value
      o * 4, o * 4, o * 4,      // e8-e10 spatial query, key, value
      n + 1,                    // e11 hop-distance biases
      e * (h + 1),              // e12 temporal router
      e * (h + 1),              // e13 spatial router
      t * e * (h + 1),          // e14 spatial expert heads
      t * e * (h + 1),          // e15 temporal expert heads
      h * (k + 6),              // e16 gated graph temporal stage
      h * 4 * (h * 3 + 1),      // e17 long-trend convolution
      h * h * 98 + h * 53,      // e18 short branch
      k * o,                    // e19 orderwise maps
      n * 10, n * 10, n * 10, n * 10, n * 10, n * 10,  // e20-e25 node embeddings
      h * 2 * (h * 7 + 1),      // e26 periodic graph convolutions
      h * 3 * (h * 2 + 1),      // e27 fusion maps
      n * e,                    // e28 graphon coordinates
      h * e,                    // e29 graphon unit offsets
      t * (h + 1),              // e30 direct multi-horizon head
      h,                        // e31 pretraining
      w * h,                    // e32 patch positions
      l * (h + 1),              // e33 patch reconstruction head
      h * (l + 1),              // e34 patch embedding
      h * 4 * (h * 8 + 5),      // e35 encoder feed-forward
      h * 16,                   // e36 encoder layer norms
      o * 4,                    // e37 encoder attention output
      o,                        // e38 pretraining
      o, o, o, o,               // e39-e42 pretraining decoder projections
      h * (h * 8 + 5),          // e43 pretraining decoder feed-forward
      h * 4,                    // e44 pretraining decoder layer norms
  };
  GraphTransformerParameterLayout layout;
  Checked offset(0);
  for (std::size_t b = 0; b < 45; ++b) {
    layout.e[b] = offset.v;
    offset = offset + sizes[b];
  }
  if (offset.overflow) return std::nullopt;
  layout.e[45] = offset.v;
  return layout;
}

GraphTransformerParameterLayout graph_transformer_parameter_layout(std::uint64_t nodes, std::uint64_t hidden,
                                                                   std::uint64_t horizons, std::uint64_t experts,
                                                                   std::uint64_t graph_order,
                                                                   std::uint64_t periodicity,
                                                                   std::uint64_t context_window) {
  const auto layout =
      checked_parameter_layout(nodes, hidden, horizons, experts, graph_order, periodicity, context_window);
  if (!layout) throw GeoStError::invalid_frame(std::string(incompatible_artifact_text));
  return *layout;
}

void require_parameter_capacity(std::uint64_t hidden, std::uint64_t experts, std::uint64_t graph_order,
                                std::uint64_t periodicity, std::optional<ParameterLayoutData> data) {
  const ParameterLayoutData shape = data.value_or(ParameterLayoutData{});
  const auto layout = checked_parameter_layout(shape.nodes, hidden, shape.horizons, experts, graph_order, periodicity,
                                               shape.context_window);
  const std::uint64_t total = layout ? layout->total() : std::numeric_limits<std::uint64_t>::max();
  std::string what = "the parameters of hidden_size " + std::to_string(hidden) + ", experts " +
                     std::to_string(experts) + ", graph_order " + std::to_string(graph_order) + " and periodicity " +
                     std::to_string(periodicity);
  if (data) {
    what += " over " + std::to_string(shape.nodes) + " nodes, " + std::to_string(shape.horizons) +
            " horizons and lookback " + std::to_string(shape.context_window);
  }
  accel::require_capacity(what, {static_cast<std::size_t>(total), 3}, sizeof(double));
}

GraphTransformerParameterLayout state_parameter_layout(const TrainableGraphTransformerState& state) {
  return graph_transformer_parameter_layout(state.nodes, state.hidden, state.horizons, state.experts,
                                            state.graph_order, state.periodicity, state.context_window);
}

std::vector<ParameterSegment> shared_parameter_segments(const GraphTransformerParameterLayout& layout) {
  return {{shared_segment_names[0], layout[0], layout[3]},
          {shared_segment_names[1], layout[5], layout[11]},
          {shared_segment_names[2], layout[12], layout[20]},
          {shared_segment_names[3], layout[26], layout[28]},
          {shared_segment_names[4], layout[29], layout[45]}};
}

std::vector<ParameterSegment> shared_parameter_segments(const TrainableGraphTransformerState& state) {
  return shared_parameter_segments(state_parameter_layout(state));
}

std::vector<ParameterRange> compute_local_parameter_ranges(const GraphTransformerParameterLayout& layout) {
  std::vector<ParameterRange> ranges;
  std::uint64_t cursor = 0;
  for (const ParameterSegment& segment : shared_parameter_segments(layout)) {
    if (cursor < segment.start) ranges.emplace_back(cursor, segment.start);
    cursor = segment.end;
  }
  if (cursor < layout.total()) ranges.emplace_back(cursor, layout.total());
  return ranges;
}

std::vector<ParameterRange> compute_local_parameter_ranges(const TrainableGraphTransformerState& state) {
  return compute_local_parameter_ranges(state_parameter_layout(state));
}

TrainableGraphTransformerState clone_trainable_state(const TrainableGraphTransformerState& state) { return state; }

}  // namespace vantrel::geo_st

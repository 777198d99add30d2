#include "vantrel/geo_st/graph_transformer/training/initialisation.hpp"

#include <cmath>

#include "engine_support.hpp"

namespace vantrel::geo_st {

namespace {

constexpr std::uint64_t initial_seed = 0x5354474D4F45ULL;
constexpr double clip_norm = 3.0;

std::uint64_t xorshift64(std::uint64_t& x) {
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x;
}

void fill_ones(std::vector<double>& parameters, std::uint64_t start, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) parameters[start + i] = 1.0;
}

}  // namespace

TrainableGraphTransformerState init_parameters(std::uint64_t nodes, std::uint64_t hidden,
                                               std::uint64_t attention_heads, std::uint64_t periodicity,
                                               std::uint64_t recent_window, std::uint64_t lookback,
                                               std::uint64_t horizon, std::uint64_t experts,
                                               std::uint64_t graph_order) {
  require_parameter_capacity(hidden, experts, graph_order, periodicity, ParameterLayoutData{nodes, horizon, lookback});
  const GraphTransformerParameterLayout e =
      graph_transformer_parameter_layout(nodes, hidden, horizon, experts, graph_order, periodicity, lookback);
  const std::uint64_t total = e.total();
  TrainableGraphTransformerState state;
  state.parameters = sized_vector<double>(total);
  std::uint64_t x = initial_seed;
  for (double& p : state.parameters) {
    const double u = static_cast<double>(xorshift64(x));
    p = (u * 0x1p-64 - 0.5) * 0.08;
  }
  // The gains of every layer norm start at 1; their biases keep their draws.
  const std::uint64_t h = hidden;
  for (std::uint64_t k = 0; k < 8; ++k) fill_ones(state.parameters, e[36] + 2 * k * h, h);
  for (std::uint64_t k = 0; k < 2; ++k) fill_ones(state.parameters, e[44] + 2 * k * h, h);
  for (std::uint64_t k = 0; k < 8; ++k) fill_ones(state.parameters, e[18] + h * (12 * h + 7) + k * h * (12 * h + 6), h);
  state.first_moment = sized_vector<double>(total);
  state.second_moment = sized_vector<double>(total);
  state.nodes = nodes;
  state.hidden = hidden;
  state.attention_heads = attention_heads;
  state.periodicity = periodicity;
  state.recent_window = recent_window;
  state.context_window = lookback;
  state.horizons = horizon;
  state.experts = experts;
  state.graph_order = graph_order;
  return state;
}

std::vector<ParameterRange> frozen_lsttn_ranges(const GraphTransformerParameterLayout& layout) {
  return {{layout[0], layout[8]}, {layout[31], layout[45]}};
}

void zero_frozen_lsttn_gradients(const GraphTransformerParameterLayout& layout, std::span<double> gradient) {
  for (const auto& [start, end] : frozen_lsttn_ranges(layout)) {
    for (std::uint64_t i = start; i < end && i < gradient.size(); ++i) gradient[i] = 0.0;
  }
}

void zero_shared_segment_gradients(const TrainableGraphTransformerState& state, std::span<double> gradient) {
  for (const ParameterSegment& segment : shared_parameter_segments(state)) {
    for (std::uint64_t i = segment.start; i < segment.end && i < gradient.size(); ++i) gradient[i] = 0.0;
  }
}

void clip_gradient_norm(std::span<double> gradient) {
  double squares = 0.0;
  for (const double g : gradient) squares += g * g;
  const double norm = std::sqrt(squares);
  if (!(norm > clip_norm)) return;
  const double factor = clip_norm / norm;
  for (double& g : gradient) g *= factor;
}

}  // namespace vantrel::geo_st

#include "vantrel/geo_st/graph_transformer/encoder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "baseline/numeric.hpp"
#include "engine_support.hpp"
#include "graph_transformer/encoder_kernels.hpp"
#include "vantrel/accel/error.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/geo_st/error.hpp"
#include "vantrel/geo_st/graph_transformer/layout.hpp"

namespace vantrel::geo_st {

namespace {

constexpr std::size_t encoder_layer_count = 4;
constexpr std::size_t accelerated_entries = 16384;

bool accelerated(const ComputeBackendSelection* selection, std::size_t rows, std::size_t width) {
  return selection != nullptr && !is_cpu_selection(*selection) &&
         saturating_product(rows, width) >= accelerated_entries;
}

// Whether a dense layer of this shape runs on the accelerator (the dense layers' own rule).
bool accelerated_dense(const ComputeBackendSelection* selection, std::size_t rows, std::size_t inputs,
                       std::size_t outputs) {
  return selection != nullptr && !is_cpu_selection(*selection) &&
         saturating_product(saturating_product(rows, inputs), outputs) >= accelerated_entries;
}

// The map of `inputs` to `outputs` stored at `start` (input-major weights, then the biases).
void dense(std::span<const double> parameters, std::uint64_t start, std::span<const double> rows, std::size_t count,
           std::size_t inputs, std::size_t outputs, const ComputeBackendSelection* selection, std::span<double> out) {
  const std::span<const double> weights = parameters.subspan(start, inputs * outputs);
  const std::span<const double> biases = parameters.subspan(start + inputs * outputs, outputs);
  if (accelerated_dense(selection, count, inputs, outputs)) {
    dense_layer_block(rows, count, weights, biases, inputs, outputs, selection, out);
  } else {
    encoder_dense(rows.data(), count, inputs, weights.data(), biases.data(), outputs, out.data());
  }
}

// Softmax of scale * score over every row of `width` scores, in place.
void softmax_rows(std::vector<double>& scores, std::size_t count, std::size_t width, double scale,
                  const ComputeBackendSelection* selection) {
  if (accelerated(selection, count, width)) {
    if (saturating_product(count, width) > std::numeric_limits<std::uint32_t>::max()) {
      throw GeoStError::invalid_frame("attention matrix exceeds u32 CSR limits");
    }
    std::vector<std::uint32_t> indptr(count + 1);
    for (std::size_t r = 0; r <= count; ++r) indptr[r] = static_cast<std::uint32_t>(r * width);
    std::vector<float> logits(scores.size());
    for (std::size_t k = 0; k < scores.size(); ++k) logits[k] = static_cast<float>(scale * scores[k]);
    std::vector<float> weights;
    try {
      weights = accel::accelerator_csr_row_softmax(*selection, indptr, logits);
    } catch (const accel::AcceleratorError& error) {
      throw GeoStError::invalid_backend(error.message());
    }
    std::copy(weights.begin(), weights.end(), scores.begin());
    return;
  }
  for (std::size_t r = 0; r < count; ++r) {
    double* row = scores.data() + r * width;
    double top = -std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < width; ++j) {
      if (row[j] > top) top = row[j];
    }
    const double shift = scale * top;
    double sum = 0.0;
    for (std::size_t j = 0; j < width; ++j) {
      row[j] = std::exp(scale * row[j] - shift);
      sum += row[j];
    }
    const double divisor = sum > 1e-12 ? sum : 1e-12;
    for (std::size_t j = 0; j < width; ++j) row[j] /= divisor;
  }
}

// The shapes every node's work shares.
struct EncoderShape {
  std::size_t hidden = 0;
  std::size_t heads = 0;
  std::size_t patch = 0;      // L
  std::size_t patches = 0;    // K
  std::size_t positions = 0;  // W
};

EncoderShape shape_of(const TrainableGraphTransformerState& state, std::size_t rows) {
  EncoderShape shape;
  shape.hidden = state.hidden;
  shape.heads = state.attention_heads;
  shape.patch = patch_length(state.periodicity);
  shape.patches = rows / shape.patch;
  shape.positions = patch_rows(state.context_window, state.periodicity);
  return shape;
}

std::vector<double> embed(const TrainableGraphTransformerState& state, const GraphTransformerParameterLayout& e,
                          const EncoderShape& shape, std::span<const std::vector<double>> rows, std::size_t node) {
  const std::size_t h = shape.hidden;
  const std::vector<double>& p = state.parameters;
  const double gain = std::sqrt(static_cast<double>(h));
  std::vector<double> out = sized_vector<double>(checked_product(shape.patches, h));
  for (std::size_t patch = 0; patch < shape.patches; ++patch) {
    const std::uint64_t position = e[32] + (patch % shape.positions) * h;
    for (std::size_t i = 0; i < h; ++i) {
      double acc = p[e[34] + shape.patch * h + i];
      for (std::size_t k = 0; k < shape.patch; ++k) acc += p[e[34] + k * h + i] * rows[patch * shape.patch + k][node];
      acc += p[position + i];
      out[patch * h + i] = gain * acc;
    }
  }
  return out;
}

// One post-norm encoder layer over the K x H states `x`, replaced by the layer's output.
void encoder_layer(const TrainableGraphTransformerState& state, const GraphTransformerParameterLayout& e,
                   const EncoderShape& shape, std::size_t layer, std::vector<double>& x,
                   const ComputeBackendSelection* selection) {
  const std::span<const double> p = state.parameters;
  const std::size_t h = shape.hidden;
  const std::size_t k = shape.patches;
  const std::uint64_t slot = layer * h * (h + 1);
  std::vector<double> queries(k * h), keys(k * h), values(k * h);
  dense(p, e[5] + slot, x, k, h, h, selection, queries);
  dense(p, e[6] + slot, x, k, h, h, selection, keys);
  dense(p, e[7] + slot, x, k, h, h, selection, values);

  // Heads may differ in width by one; every patch attends to every patch of the node.
  std::vector<double> context(k * h, 0.0);
  std::vector<double> key_columns(h * k), query_columns(h * k);
  for (std::size_t r = 0; r < k; ++r) {
    for (std::size_t u = 0; u < h; ++u) {
      key_columns[u * k + r] = keys[r * h + u];
      query_columns[u * k + r] = queries[r * h + u];
    }
  }
  std::vector<double> scores(k * k);
  for (std::size_t c = 0; c < shape.heads; ++c) {
    const std::size_t lo = c * h / shape.heads;
    const std::size_t hi = (c + 1) * h / shape.heads;
    const std::size_t width = hi - lo;
    if (width == 0) continue;  // a head without units writes no context column
    const double scale = 1.0 / std::sqrt(static_cast<double>(width));
    if (!accelerated_dense(selection, k, width, k) && !accelerated(selection, k, k)) {
      encoder_head_attention(query_columns.data(), keys.data(), values.data(), k, h, lo, hi, scale, scores.data(),
                             context.data());
      continue;
    }
    std::vector<double> head_queries(k * width), head_values(k * width);
    for (std::size_t r = 0; r < k; ++r) {
      for (std::size_t u = 0; u < width; ++u) {
        head_queries[r * width + u] = queries[r * h + lo + u];
        head_values[r * width + u] = values[r * h + lo + u];
      }
    }
    const std::span<const double> head_keys(key_columns.data() + lo * k, width * k);
    dense_layer_block(head_queries, k, head_keys, std::vector<double>(k, 0.0), width, k, selection, scores);
    softmax_rows(scores, k, k, scale, selection);
    std::vector<double> head_context(k * width);
    dense_layer_block(scores, k, head_values, std::vector<double>(width, 0.0), k, width, selection, head_context);
    for (std::size_t r = 0; r < k; ++r) {
      std::copy_n(head_context.begin() + static_cast<std::ptrdiff_t>(r * width), width,
                  context.begin() + static_cast<std::ptrdiff_t>(r * h + lo));
    }
  }

  std::vector<double> attended(k * h);
  dense(p, e[37] + slot, context, k, h, h, selection, attended);
  for (std::size_t i = 0; i < x.size(); ++i) attended[i] = x[i] + attended[i];
  const std::uint64_t norms = e[36] + layer * 4 * h;
  const std::vector<double> y = layer_norm_rows(p, norms, attended, h, selection);

  const std::uint64_t feed_forward = e[35] + layer * h * (8 * h + 5);
  std::vector<double> hidden(k * 4 * h);
  dense(p, feed_forward, y, k, h, 4 * h, selection, hidden);
  for (double& v : hidden) v = v > 0.0 ? v : 0.0;  // not-a-number becomes 0 too
  std::vector<double> fed(k * h);
  dense(p, feed_forward + 4 * h * h + 4 * h, hidden, k, 4 * h, h, selection, fed);
  for (std::size_t i = 0; i < fed.size(); ++i) fed[i] = y[i] + fed[i];
  x = layer_norm_rows(p, norms + 2 * h, fed, h, selection);
}

}  // namespace

std::uint64_t frozen_patch_count(std::uint64_t rows, std::uint64_t periodicity) {
  return rows / patch_length(periodicity);
}

std::vector<double> layer_norm_rows(std::span<const double> parameters, std::uint64_t gamma,
                                    std::span<const double> rows, std::size_t width,
                                    const ComputeBackendSelection* selection) {
  const std::size_t count = width == 0 ? 0 : rows.size() / width;
  const std::span<const double> g = parameters.subspan(gamma, width);
  const std::span<const double> b = parameters.subspan(gamma + width, width);
  std::vector<double> out(count * width);
  if (accelerated(selection, count, width)) {
    const std::vector<float> input(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(count * width));
    const std::vector<float> gain(g.begin(), g.end());
    const std::vector<float> shift(b.begin(), b.end());
    std::vector<float> normalized;
    try {
      normalized = accel::accelerator_layer_norm(*selection, input, count, width, gain, shift);
    } catch (const accel::AcceleratorError& error) {
      throw GeoStError::invalid_backend(error.message());
    }
    std::copy(normalized.begin(), normalized.end(), out.begin());
    return out;
  }
  const double n = static_cast<double>(width);
  for (std::size_t r = 0; r < count; ++r) {
    const double* x = rows.data() + r * width;
    double sum = 0.0;
    for (std::size_t i = 0; i < width; ++i) sum += x[i];
    const double mean = sum / n;
    double squares = 0.0;
    for (std::size_t i = 0; i < width; ++i) squares += (x[i] - mean) * (x[i] - mean);
    const double deviation = std::sqrt(squares / n + 1e-5);
    for (std::size_t i = 0; i < width; ++i) out[r * width + i] = (x[i] - mean) / deviation * g[i] + b[i];
  }
  return out;
}

std::vector<double> embed_long_history_patches(const TrainableGraphTransformerState& state,
                                               std::span<const std::vector<double>> rows, std::size_t node) {
  return embed(state, state_parameter_layout(state), shape_of(state, rows.size()), rows, node);
}

std::vector<double> encode_node_patch_states(const TrainableGraphTransformerState& state,
                                             std::span<const std::vector<double>> rows, std::size_t node,
                                             const ComputeBackendSelection* selection) {
  const GraphTransformerParameterLayout layout = state_parameter_layout(state);
  const EncoderShape shape = shape_of(state, rows.size());
  std::vector<double> x = embed(state, layout, shape, rows, node);
  if (shape.patches == 0) return x;
  for (std::size_t layer = 0; layer < encoder_layer_count; ++layer) {
    encoder_layer(state, layout, shape, layer, x, selection);
  }
  return x;
}

FrozenPatchEncoding encode_frozen_mst_patches(const TrainableGraphTransformerState& state,
                                              std::span<const std::vector<double>> rows, std::uint64_t row_count,
                                              const ComputeBackendSelection* selection) {
  const std::span<const std::vector<double>> used = rows.first(std::min<std::uint64_t>(row_count, rows.size()));
  FrozenPatchEncoding out;
  out.patches = frozen_patch_count(used.size(), state.periodicity);
  out.nodes = state.nodes;
  out.hidden = state.hidden;
  out.values = sized_vector<float>(checked_product(checked_product(out.patches, out.nodes), out.hidden));
  // Each node writes only its own entries, so the result is the same on any number of threads.
  const std::size_t h = out.hidden;
  run_indexed_tasks(out.nodes, [&](std::size_t node) {
    const std::vector<double> states = encode_node_patch_states(state, used, node, selection);
    for (std::size_t p = 0; p < out.patches; ++p) {
      for (std::size_t u = 0; u < h; ++u) {
        out.values[(p * out.nodes + node) * h + u] = static_cast<float>(states[p * h + u]);
      }
    }
  });
  return out;
}

}  // namespace vantrel::geo_st

#include <algorithm>
#include <cmath>

#include "accel_bridge.hpp"
#include "deep/accelerator_calls.hpp"
#include "deep/fit_support.hpp"
#include "deep/pair_network_internal.hpp"
#include "numeric.hpp"
#include "parallel.hpp"
#include "vantrel/neural/deep/directional_pair.hpp"
#include "vantrel/neural/deep/kit.hpp"
#include "vantrel/neural/deep/pair_embedding_network.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

namespace {

bool is_network(std::string_view architecture) {
  return architecture == "pair_embedding_mlp" || architecture == "pair_regime_moe" || architecture == "pair_temporal_ssm";
}

// A document may come from anywhere: every table the network indexes is checked before use.
void check_network(const DeepDirectionalPairArtifact& a, const std::vector<DeepDirectionalPairRow>& rows) {
  const auto refuse = [](const char* message) { throw_invalid_argument(std::string("directional pair artifact ") + message); };
  if (a.source_embeddings.empty()) refuse("source_embeddings is empty");
  if (a.target_embeddings.empty()) refuse("target_embeddings is empty");
  if (a.pair_bucket_embeddings.empty()) refuse("pair_bucket_embeddings is empty");
  if (a.hidden_weights.empty()) refuse("hidden_weights is empty");
  std::size_t shortest_target = a.target_embeddings.front().size();
  for (const auto& row : a.target_embeddings) shortest_target = std::min(shortest_target, row.size());
  for (const auto& row : a.source_embeddings) {
    if (row.size() > shortest_target) refuse("target_embeddings rows are shorter than source_embeddings rows");
  }
  if (a.hidden_biases.size() < a.hidden_weights.size()) refuse("hidden_biases is shorter than hidden_weights");
  if (a.output_weights.size() < a.hidden_weights.size()) refuse("output_weights is shorter than hidden_weights");
  if (a.dense_projection.empty()) return;
  const std::size_t width = a.dense_projection.front().size();
  for (const auto& row : a.dense_projection) {
    if (row.size() < width) refuse("dense_projection rows are shorter than its first row");
  }
  for (const auto& row : rows) {
    if (row.features.size() > a.dense_projection.size()) refuse("dense_projection has no row for a feature of a scored row");
  }
}

std::vector<double> predict_network(const DeepDirectionalPairArtifact& a, const std::vector<DeepDirectionalPairRow>& ids,
                                    const std::vector<DeepDirectionalPairRow>& rows) {
  check_network(a, rows);
  const std::size_t n = rows.size();
  PairActivations scratch;
  std::vector<std::vector<double>> inputs(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& id_row = ids[i];
    const auto source = a.source_id_map.find(id_row.source_id);
    const auto target = a.target_id_map.find(id_row.target_id);
    const bool known = source != a.source_id_map.end() && target != a.target_id_map.end();
    const std::uint64_t bucket =
        known ? pair_bucket_index(id_row.source_id, id_row.target_id, a.pair_bucket_count) : a.pair_global_bucket;
    detail::forward_into(rows[i].features, a.feature_means, source == a.source_id_map.end() ? 0 : source->second,
                         target == a.target_id_map.end() ? 0 : target->second, bucket, a, scratch);
    inputs[i] = std::move(scratch.input);
  }
  const std::size_t D = inputs.front().size();
  const std::size_t H = a.hidden_weights.size();
  const std::uint64_t workload = detail::saturating_mul(detail::saturating_mul(n, D), H);
  const accel::BackendSelection stored = detail::prediction_backend(a.backend, accel::AcceleratorOperation::Dense);
  const accel::BackendSelection runner = detail::workload_selection(stored, workload, accel::AcceleratorOperation::Dense);

  // Rows of another width (tables of uneven rows) become not-a-number values, which the dense
  // layer refuses with its own message.
  const accel::Matrix<float> x = [&] {
    accel::Matrix<float> m = accel::Matrix<float>::filled(n, D);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < D; ++j) {
        m.values[i * D + j] = inputs[i].size() == D ? static_cast<float>(inputs[i][j]) : std::numeric_limits<float>::quiet_NaN();
      }
    }
    return m;
  }();
  std::vector<float> weights(detail::allocatable<float>(D * H), 0.0f);
  for (std::size_t i = 0; i < H; ++i) {
    const auto& row = a.hidden_weights[i];
    for (std::size_t j = 0; j < std::min(D, row.size()); ++j) weights[j * H + i] = static_cast<float>(row[j]);
  }
  std::vector<float> biases(H), outputs(H);
  for (std::size_t i = 0; i < H; ++i) {
    biases[i] = static_cast<float>(a.hidden_biases[i]);
    outputs[i] = static_cast<float>(a.output_weights[i]);
  }
  accel::Matrix<float> hidden = detail::dense(runner, x.view(), weights, biases);
  for (float& v : hidden.values) v = std::tanh(v);
  const std::vector<float> bias{static_cast<float>(a.intercept)};
  const accel::Matrix<float> out = detail::dense(runner, hidden.view(), outputs, bias);
  return std::vector<double>(out.values.begin(), out.values.end());
}

std::vector<double> predict_effects(const DeepDirectionalPairArtifact& a, const std::vector<DeepDirectionalPairRow>& rows) {
  const auto effect = [](const std::map<std::string, double>& map, const std::string& key) {
    const auto it = map.find(key);
    return it == map.end() ? 0.0 : it->second;
  };
  // Rows are independent and each writes its own slot: the lookups spread over the worker pool.
  std::vector<double> base(rows.size());
  detail::parallel_blocks(rows.size(), 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const auto& row = rows[i];
      base[i] = ((a.intercept + effect(a.pair_weights, detail::pair_key(row.source_id, row.target_id))) +
                 effect(a.source_weights, row.source_id)) +
                effect(a.target_weights, row.target_id);
    }
  });
  if (a.feature_weights.empty()) return base;
  std::vector<std::vector<double>> features(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) features[i] = rows[i].features;
  return score_affine(detail::prediction_backend(a.backend, accel::AcceleratorOperation::Affine), features,
                      a.feature_means, a.feature_weights, base);
}

}  // namespace

std::vector<double> predict_directional_pair_artifact(const DeepDirectionalPairArtifact& artifact,
                                                      const std::vector<DeepDirectionalPairRow>& rows) {
  if (rows.empty()) throw_invalid_argument("directional pair rows cannot be empty");
  if (artifact.architecture == "pair_embedding_mlp") return predict_network(artifact, rows, rows);
  if (is_network(artifact.architecture)) {
    std::vector<DeepDirectionalPairRow> expanded;
    expanded.reserve(rows.size());
    for (const auto& row : rows) expanded.push_back(expand_directional_pair_row(row, artifact.architecture));
    return predict_network(artifact, rows, expanded);
  }
  return predict_effects(artifact, rows);
}

}  // namespace vantrel::neural

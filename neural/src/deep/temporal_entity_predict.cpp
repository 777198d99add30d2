#include <algorithm>
#include <cmath>
#include <string>

#include "accel_bridge.hpp"
#include "deep/accelerator_calls.hpp"
#include "deep/fit_support.hpp"
#include "deep/temporal_entity_features.hpp"
#include "numeric.hpp"
#include "vantrel/accel/capacity.hpp"
#include "vantrel/neural/deep/temporal_entity.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

namespace {

// A document may come from anywhere: every shape the forecast indexes is checked before use.
void check_artifact(const DeepTemporalEntityArtifact& artifact) {
  if (artifact.last_window.size() != artifact.lookback) {
    throw_invalid_argument("temporal entity artifact last window does not match lookback");
  }
  if (artifact.lookback == 0) throw_invalid_argument("temporal entity artifact lookback must be positive");
  if (artifact.entity_count == 0) throw_invalid_argument("temporal entity artifact entity_count must be positive");
  for (const auto& row : artifact.last_window) {
    if (row.size() != artifact.entity_count) {
      throw_invalid_argument("temporal entity artifact last_window rows must hold entity_count values");
    }
  }
  if (artifact.decoder_weights.empty()) throw_invalid_argument("temporal entity artifact decoder_weights is empty");
  for (const auto& step : artifact.decoder_weights) {
    if (step.size() != artifact.entity_count) {
      throw_invalid_argument("temporal entity artifact decoder_weights must hold entity_count rows per step");
    }
  }
  if (artifact.attention_keys.size() < artifact.attention_queries.size()) {
    throw_invalid_argument("temporal entity artifact attention_keys has fewer rows than attention_queries");
  }
}

// Entities per dense call: the block-diagonal weights of a group stay near 4 MiB, however many
// entities there are (all of them at once would take E * width * E values).
std::size_t group_size(std::size_t width) {
  constexpr std::size_t budget = std::size_t{1} << 20;
  const auto g = static_cast<std::size_t>(std::sqrt(static_cast<double>(budget / std::max<std::size_t>(width, 1))));
  return std::max<std::size_t>(g, 1);
}

// One dense call per group of entities: each entity's decoder sits in its own block of the
// weights, so the blocks left out would only have added exact zeros.
std::vector<double> decode_on_accelerator(const accel::BackendSelection& selection,
                                          const std::vector<std::vector<double>>& decoders,
                                          const std::vector<double>& features, std::size_t width) {
  const std::size_t E = decoders.size();
  const std::size_t group = group_size(width);
  std::vector<double> out(E);
  std::vector<float> weights;
  for (std::size_t begin = 0; begin < E; begin += group) {
    const std::size_t m = std::min(group, E - begin);
    accel::Matrix<float> input = accel::Matrix<float>::filled(1, m * width);
    for (std::size_t c = 0; c < m * width; ++c) input.values[c] = static_cast<float>(features[begin * width + c]);
    weights.assign(m * width * m, 0.0f);
    for (std::size_t j = 0; j < m; ++j) {
      const std::vector<double>& decoder = decoders[begin + j];
      for (std::size_t c = 0; c < std::min(width, decoder.size()); ++c) {
        weights[(j * width + c) * m + j] = static_cast<float>(decoder[c]);
      }
    }
    const accel::Matrix<float> result = detail::dense(selection, input.view(), weights, std::vector<float>(m, 0.0f));
    for (std::size_t j = 0; j < m; ++j) out[begin + j] = result.values[j];
  }
  return out;
}

}  // namespace

std::vector<std::vector<double>> predict_temporal_entity(const DeepTemporalEntityArtifact& artifact,
                                                         std::uint64_t horizon) {
  check_artifact(artifact);
  const std::uint64_t steps = horizon == 0 ? artifact.horizon : horizon;
  const std::size_t E = artifact.entity_count;
  const std::size_t L = artifact.lookback;
  const auto& queries = artifact.attention_queries;
  const auto& keys = artifact.attention_keys;
  const std::size_t width = detail::feature_width(queries.size());

  // A step is a row of its own: one value per entity beside the row's bookkeeping.
  accel::require_capacity("horizon " + std::to_string(steps) + " over " + std::to_string(E) + " entities",
                          {static_cast<std::size_t>(steps), detail::saturating_add(E, 3)}, sizeof(double));
  std::vector<std::vector<double>> forecast;
  forecast.reserve(steps);
  const std::uint64_t workload = detail::saturating_mul(detail::saturating_mul(E, width), E);
  const accel::BackendSelection stored = detail::prediction_backend(artifact.backend, accel::AcceleratorOperation::Dense);
  const accel::BackendSelection runner = detail::workload_selection(stored, workload, accel::AcceleratorOperation::Dense);
  const bool accelerated = !detail::is_cpu(runner);

  std::vector<std::vector<double>> window = artifact.last_window;
  std::vector<double> series(L);
  std::vector<double> means(L);
  std::vector<double> features(E * width);
  for (std::uint64_t s = 0; s < steps; ++s) {
    for (std::size_t t = 0; t < L; ++t) means[t] = detail::row_mean(window[t], E);
    const std::vector<double> readouts = detail::mean_readouts(means, queries, keys);
    for (std::size_t e = 0; e < E; ++e) {
      for (std::size_t t = 0; t < L; ++t) series[t] = window[t][e];
      detail::fill_entity_features(series, means, readouts, queries, keys, features.data() + e * width);
    }
    const auto& decoders = artifact.decoder_weights[std::min<std::uint64_t>(s, artifact.decoder_weights.size() - 1)];
    std::vector<double> row;
    if (accelerated) {
      row = decode_on_accelerator(runner, decoders, features, width);
    } else {
      row.resize(E);
      for (std::size_t e = 0; e < E; ++e) {
        const std::vector<double>& decoder = decoders[e];
        const double* f = features.data() + e * width;
        double sum = 0.0;
        for (std::size_t j = 0; j < std::min(width, decoder.size()); ++j) sum = sum + decoder[j] * f[j];
        row[e] = sum;
      }
    }
    window.erase(window.begin());
    window.push_back(row);
    forecast.push_back(std::move(row));
  }
  return forecast;
}

}  // namespace vantrel::neural

#pragma once

// The temporal entity model: a panel of entities sharing one time axis (one row of values per
// step, one column per entity), forecast a few steps ahead. Each entity's feature row is read off
// its last `lookback` values and the cross-entity mean through a few attention heads with fixed,
// seeded queries and keys; one ridge decoder per entity and step ahead maps it to the forecast.
// Prediction is recursive: each forecast row joins the history and the window slides on.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"

namespace vantrel::neural {

struct DeepTemporalEntityArtifact {
  std::string model_class;
  std::string model_version;
  std::uint64_t lookback = 0;
  std::uint64_t horizon = 0;
  std::uint64_t entity_count = 0;
  std::uint64_t attention_heads = 0;
  std::vector<std::vector<double>> attention_queries;             // heads x lookback
  std::vector<std::vector<double>> attention_keys;                // heads x lookback
  std::vector<std::vector<std::vector<double>>> decoder_weights;  // horizon x entities x (2 heads + 3)
  std::vector<std::vector<double>> intercepts;                    // horizon x entities (for inspection)
  std::vector<double> residual_scales;                            // per entity (for inspection)
  std::vector<std::vector<double>> last_window;                   // lookback x entities
  std::string schema_hash;
  accel::BackendSelection backend;

  friend bool operator==(const DeepTemporalEntityArtifact&, const DeepTemporalEntityArtifact&) = default;
};

using PanelRows = std::span<const std::vector<double>>;

// `history`: time steps oldest first, one value per entity each; `backend` a backend name (none:
// "auto").
DeepTemporalEntityArtifact fit_temporal_entity(PanelRows history, std::uint64_t lookback, std::uint64_t horizon,
                                               std::optional<std::string_view> backend);

// One row of `entity_count` forecasts per step; a horizon of 0 means the artifact's own. Steps
// past the fitted horizon reuse its last decoder.
std::vector<std::vector<double>> predict_temporal_entity(const DeepTemporalEntityArtifact& artifact,
                                                         std::uint64_t horizon);

// The attention-weighted mean of `values`: softmax over tanh(q_j v_j + k_j), over the shortest of
// the three lengths.
double attention_readout(std::span<const double> values, std::span<const double> query,
                         std::span<const double> key);

// Entity `entity`'s feature row for a window of rows: its newest value, the newest row mean, 1,
// then per head the readouts of its series and of the row means.
std::vector<double> temporal_entity_features(PanelRows window, std::size_t entity,
                                             const std::vector<std::vector<double>>& queries,
                                             const std::vector<std::vector<double>>& keys);

// Gauss-Jordan elimination with partial pivoting (the first largest pivot wins); a column whose
// pivot is below 1e-12 in magnitude is skipped. Consumes both arguments.
std::vector<double> solve_gauss_jordan(std::vector<std::vector<double>> matrix, std::vector<double> rhs);

// Documents: compact text; the reader throws json::JsonError with the reader's message and
// position. The forecast is a plain array of arrays of numbers.
std::string write_deep_temporal_entity_artifact_json(const DeepTemporalEntityArtifact& artifact);
DeepTemporalEntityArtifact read_deep_temporal_entity_artifact_json(std::string_view text);
std::string write_deep_temporal_entity_forecast_json(const std::vector<std::vector<double>>& forecast);

}  // namespace vantrel::neural

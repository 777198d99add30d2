#pragma once

// The directional pair forecaster: a number for an ordered pair of entities (a source and a
// target) from the pair's identities and a short vector of features. "shrinkage_effects" explains
// the target by its mean, shrunken mean residuals of the pair, the source and the target, and one
// slope per centred feature; "pair_embedding_mlp" learns embeddings of the ids and of a hashed
// pair bucket and passes them through a tanh layer; "pair_regime_moe" and "pair_temporal_ssm" do
// the same on rows widened with derived features. JSON in, JSON out.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"

namespace vantrel::neural {

struct DeepDirectionalPairRow {
  std::string source_id;
  std::string target_id;
  std::optional<std::int64_t> timestamp;  // seconds; read by "pair_temporal_ssm" only
  std::vector<double> features;
  std::optional<double> target;  // required by a fit

  friend bool operator==(const DeepDirectionalPairRow&, const DeepDirectionalPairRow&) = default;
};

struct DirectionalPairFitOptions {
  std::string architecture = "shrinkage_effects";
  std::uint64_t embedding_dim = 4;
  std::uint64_t pair_bucket_count = 64;  // bucket 0 is the shared one
  std::uint64_t hidden_dim = 12;
  std::uint64_t epochs = 700;  // 0 counts as 1
  double learning_rate = 0.018;
  double weight_decay = 0.0001;
  double gradient_clip = 1.0;
  std::uint64_t early_stopping_rounds = 80;
  std::uint64_t seed = 0;
  std::string loss = "squared_error";  // recorded only

  friend bool operator==(const DirectionalPairFitOptions&, const DirectionalPairFitOptions&) = default;
};

struct DeepDirectionalPairArtifact {
  std::string model_class;
  std::string model_version;
  std::string architecture = "shrinkage_effects";
  std::map<std::string, double> pair_weights;  // keyed "{source}->{target}"
  std::map<std::string, double> source_weights;
  std::map<std::string, double> target_weights;
  std::vector<double> feature_means;
  std::vector<double> feature_weights;
  double intercept = 0.0;
  double global_mean = 0.0;
  std::string schema_hash;
  std::string loss;
  std::uint64_t seed = 0;
  std::map<std::string, std::uint64_t> source_id_map;  // "__unknown__" -> 0
  std::map<std::string, std::uint64_t> target_id_map;
  std::uint64_t pair_bucket_count = 0;
  std::uint64_t pair_global_bucket = 0;
  std::uint64_t embedding_dim = 0;
  std::vector<std::vector<double>> source_embeddings;
  std::vector<std::vector<double>> target_embeddings;
  std::vector<std::vector<double>> pair_bucket_embeddings;
  std::vector<std::vector<double>> dense_projection;  // one row per feature
  std::vector<std::vector<double>> hidden_weights;
  std::vector<double> hidden_biases;
  std::vector<double> output_weights;
  std::map<std::string, double> train_metrics;
  accel::BackendSelection backend;

  friend bool operator==(const DeepDirectionalPairArtifact&, const DeepDirectionalPairArtifact&) = default;
};

DirectionalPairFitOptions default_directional_pair_fit_options();
std::string default_directional_pair_architecture();  // "shrinkage_effects"
std::string default_directional_pair_loss();          // "squared_error"

// `backend` a backend name (none: "auto"); the artifact keeps the selection resolved from it for
// the dense operation.
DeepDirectionalPairArtifact fit_directional_pair(const std::vector<DeepDirectionalPairRow>& rows,
                                                 const DirectionalPairFitOptions& options,
                                                 std::optional<std::string_view> backend);

// The effects model alone; its artifact carries the default backend selection.
DeepDirectionalPairArtifact fit_shrinkage_effects(const std::vector<DeepDirectionalPairRow>& rows,
                                                  const DirectionalPairFitOptions& options);

// The row with the derived features of "pair_regime_moe" (id hashes, mean absolute feature,
// self-pair flag) or "pair_temporal_ssm" (days and three seasonal waves) appended; other
// architectures leave it as it is.
DeepDirectionalPairRow expand_directional_pair_row(const DeepDirectionalPairRow& row, std::string_view architecture);

// One prediction per row, in input order.
std::vector<double> predict_directional_pair_artifact(const DeepDirectionalPairArtifact& artifact,
                                                      const std::vector<DeepDirectionalPairRow>& rows);

// A fit with the default options and the "auto" backend, then its predictions of the same rows.
std::vector<double> fit_predict_directional_pair(const std::vector<DeepDirectionalPairRow>& rows);

// Documents: compact text; readers throw json::JsonError with the reader's message and position.
std::vector<DeepDirectionalPairRow> read_deep_directional_pair_rows_json(std::string_view text);
std::string write_deep_directional_pair_rows_json(const std::vector<DeepDirectionalPairRow>& rows);
DirectionalPairFitOptions read_directional_pair_fit_options_json(std::string_view text);
std::string write_deep_directional_pair_artifact_json(const DeepDirectionalPairArtifact& artifact);
DeepDirectionalPairArtifact read_deep_directional_pair_artifact_json(std::string_view text);

}  // namespace vantrel::neural

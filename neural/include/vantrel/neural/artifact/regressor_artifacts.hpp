#pragma once

// The documents of the five standalone regressors: each holds what prediction needs (the
// embedding table or the encoder's whole document, the fitted boosting model, the booster
// settings and, for the GraphSAGE family, the training graph), keys in declaration order.
//
// To-artifact refuses an unfitted regressor ("model is not fitted"). From-artifact checks the kind
// and version ("unexpected artifact type: {}", "unsupported artifact version: {}"), rebuilds the
// embedded table or encoder through its own checks, validates the embedded model (the boosting
// engine's load checks; its own version is not compared) and resolves its stored backend again on
// this machine (a backend it lacks runs on the CPU); the other fields are taken as stored.
// Writing refuses, naming the place, any non-finite number and a model nested deeper than the
// reader takes back. Saves are atomic; loads read the whole file (Io, Json) then rebuild.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/core/booster/model.hpp"
#include "vantrel/neural/artifact/embedding_table.hpp"
#include "vantrel/neural/graphsage/artifact.hpp"
#include "vantrel/neural/node2vec/artifact.hpp"
#include "vantrel/neural/standalone/embedding_regressor.hpp"
#include "vantrel/neural/standalone/graphsage_regressor.hpp"
#include "vantrel/neural/standalone/hetero_graphsage_regressor.hpp"
#include "vantrel/neural/standalone/hinsage_regressor.hpp"
#include "vantrel/neural/standalone/node2vec_regressor.hpp"

namespace vantrel::neural {

inline constexpr std::string_view embedding_regressor_artifact_type = "vantrel.neural.standalone_embedding_regressor";
inline constexpr std::string_view node2vec_regressor_artifact_type = "vantrel.neural.standalone_node2vec_regressor";
inline constexpr std::string_view graphsage_regressor_artifact_type = "vantrel.neural.standalone_graphsage_regressor";
inline constexpr std::string_view hetero_graphsage_regressor_artifact_type =
    "vantrel.neural.standalone_hetero_graphsage_regressor";
inline constexpr std::string_view hinsage_regressor_artifact_type = "vantrel.neural.standalone_hinsage_regressor";

struct NeuralEmbeddingRegressorArtifact {
  std::string artifact_type;
  std::uint32_t artifact_version = 0;
  std::size_t dim = 0;
  StandaloneBoosterConfig booster_config;
  std::size_t dense_width = 0;
  EmbeddingTableArtifact table;
  core::Model model;
};

struct Node2VecRegressorArtifact {
  std::string artifact_type;
  std::uint32_t artifact_version = 0;
  StandaloneRegressionMode mode = StandaloneRegressionMode::NodeRegression;
  std::size_t dense_width = 0;
  StandaloneBoosterConfig booster_config;
  Node2VecEncoderArtifact encoder;
  core::Model model;
};

struct GraphSageRegressorArtifact {
  std::string artifact_type;
  std::uint32_t artifact_version = 0;
  StandaloneRegressionMode mode = StandaloneRegressionMode::NodeRegression;
  std::size_t dense_width = 0;
  std::size_t input_dim = 0;
  StandaloneBoosterConfig booster_config;
  GraphSageEncoderArtifact encoder;
  core::Model model;
  std::vector<NodeEdge> edges;
};

struct HeteroGraphSageRegressorArtifact {
  std::string artifact_type;
  std::uint32_t artifact_version = 0;
  StandaloneRegressionMode mode = StandaloneRegressionMode::NodeRegression;
  std::size_t dense_width = 0;
  std::size_t input_dim = 0;
  std::size_t relation_count = 0;
  StandaloneBoosterConfig booster_config;
  GraphSageEncoderArtifact encoder;
  core::Model model;
  std::vector<HeteroTypedEdge> edges;
};

struct HinSageRegressorArtifact {
  std::string artifact_type;
  std::uint32_t artifact_version = 0;
  StandaloneRegressionMode mode = StandaloneRegressionMode::NodeRegression;
  std::size_t dense_width = 0;
  std::size_t input_dim = 0;
  std::uint64_t node_type_count = 0;
  std::vector<RelationTypeTriple> edge_type_triples;
  StandaloneBoosterConfig booster_config;
  GraphSageEncoderArtifact encoder;
  core::Model model;
  std::vector<std::uint64_t> node_types;
  std::vector<HeteroTypedEdge> edges;
};

// ---- records ----

NeuralEmbeddingRegressorArtifact standalone_embedding_regressor_to_artifact(
    const StandaloneNeuralEmbeddingRegressor& regressor);
// The rebuilt regressor has no seed and a prior strength of 1.0 (the document holds neither).
StandaloneNeuralEmbeddingRegressor standalone_embedding_regressor_from_artifact(NeuralEmbeddingRegressorArtifact artifact);

Node2VecRegressorArtifact standalone_node2vec_regressor_to_artifact(const StandaloneNode2VecRegressor& regressor);
StandaloneNode2VecRegressor standalone_node2vec_regressor_from_artifact(Node2VecRegressorArtifact artifact);

GraphSageRegressorArtifact standalone_graphsage_regressor_to_artifact(const StandaloneGraphSageRegressor& regressor);
StandaloneGraphSageRegressor standalone_graphsage_regressor_from_artifact(GraphSageRegressorArtifact artifact);

HeteroGraphSageRegressorArtifact standalone_hetero_graphsage_regressor_to_artifact(
    const StandaloneHeteroGraphSageRegressor& regressor);
StandaloneHeteroGraphSageRegressor standalone_hetero_graphsage_regressor_from_artifact(
    HeteroGraphSageRegressorArtifact artifact);

HinSageRegressorArtifact standalone_hinsage_regressor_to_artifact(const StandaloneHinSageRegressor& regressor);
StandaloneHinSageRegressor standalone_hinsage_regressor_from_artifact(HinSageRegressorArtifact artifact);

// ---- documents (indented text; reading failures are NeuralError Json) ----

std::string write_embedding_regressor_artifact_json(const NeuralEmbeddingRegressorArtifact& artifact);
NeuralEmbeddingRegressorArtifact read_embedding_regressor_artifact_json(std::string_view text);
std::string write_node2vec_regressor_artifact_json(const Node2VecRegressorArtifact& artifact);
Node2VecRegressorArtifact read_node2vec_regressor_artifact_json(std::string_view text);
std::string write_graphsage_regressor_artifact_json(const GraphSageRegressorArtifact& artifact);
GraphSageRegressorArtifact read_graphsage_regressor_artifact_json(std::string_view text);
std::string write_hetero_graphsage_regressor_artifact_json(const HeteroGraphSageRegressorArtifact& artifact);
HeteroGraphSageRegressorArtifact read_hetero_graphsage_regressor_artifact_json(std::string_view text);
std::string write_hinsage_regressor_artifact_json(const HinSageRegressorArtifact& artifact);
HinSageRegressorArtifact read_hinsage_regressor_artifact_json(std::string_view text);

// ---- files ----

void save_standalone_embedding_regressor_file(const StandaloneNeuralEmbeddingRegressor& regressor,
                                              const std::string& path);
StandaloneNeuralEmbeddingRegressor load_standalone_embedding_regressor_file(const std::string& path);
void save_standalone_node2vec_regressor_file(const StandaloneNode2VecRegressor& regressor, const std::string& path);
StandaloneNode2VecRegressor load_standalone_node2vec_regressor_file(const std::string& path);
void save_standalone_graphsage_regressor_file(const StandaloneGraphSageRegressor& regressor, const std::string& path);
StandaloneGraphSageRegressor load_standalone_graphsage_regressor_file(const std::string& path);
void save_standalone_hetero_graphsage_regressor_file(const StandaloneHeteroGraphSageRegressor& regressor,
                                                     const std::string& path);
StandaloneHeteroGraphSageRegressor load_standalone_hetero_graphsage_regressor_file(const std::string& path);
void save_standalone_hinsage_regressor_file(const StandaloneHinSageRegressor& regressor, const std::string& path);
StandaloneHinSageRegressor load_standalone_hinsage_regressor_file(const std::string& path);

}  // namespace vantrel::neural

#pragma once

// The documents of the four standalone link predictors: the encoder's whole document and what
// scoring needs beside it (the Node2Vec predictor's backend selection; the GraphSAGE family's
// input width, training edges and, for typed graphs, relation and node-type data).
//
// Saving needs no fit (an unfitted predictor saves its initial encoder and empty graph lists).
// Loading reads the whole file (Io, Json), checks kind and version ("unexpected artifact type:
// {}", "unsupported artifact version: {}"), rebuilds the encoder through its own checks, and for
// Node2Vec refuses a stored selection whose selected name is not a concrete backend ("backend {}
// does not implement link-prediction pair scoring") before resolving it again on this machine (a
// backend this machine lacks runs on the CPU). Saves are atomic and refuse non-finite numbers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/neural/graphsage/artifact.hpp"
#include "vantrel/neural/node2vec/artifact.hpp"
#include "vantrel/neural/standalone/link_predictors.hpp"

namespace vantrel::neural {

inline constexpr std::string_view node2vec_link_predictor_artifact_type =
    "vantrel.neural.standalone_node2vec_link_predictor";
inline constexpr std::string_view graphsage_link_predictor_artifact_type =
    "vantrel.neural.standalone_graphsage_link_predictor";
inline constexpr std::string_view hetero_graphsage_link_predictor_artifact_type =
    "vantrel.neural.standalone_hetero_graphsage_link_predictor";
inline constexpr std::string_view hinsage_link_predictor_artifact_type =
    "vantrel.neural.standalone_hinsage_link_predictor";

struct Node2VecLinkPredictorArtifact {
  std::string artifact_type;
  std::uint32_t artifact_version = 0;
  Node2VecEncoderArtifact encoder;
  // When absent from a document: the "auto" selection of the reading machine.
  accel::BackendSelection backend = accel::default_backend_selection();
};

struct GraphSageLinkPredictorArtifact {
  std::string artifact_type;
  std::uint32_t artifact_version = 0;
  std::size_t input_dim = 0;
  GraphSageEncoderArtifact encoder;
  std::vector<NodeEdge> edges;
};

struct HeteroGraphSageLinkPredictorArtifact {
  std::string artifact_type;
  std::uint32_t artifact_version = 0;
  std::size_t input_dim = 0;
  std::size_t relation_count = 0;
  GraphSageEncoderArtifact encoder;
  std::vector<HeteroTypedEdge> edges;
};

struct HinSageLinkPredictorArtifact {
  std::string artifact_type;
  std::uint32_t artifact_version = 0;
  std::size_t input_dim = 0;
  std::uint64_t node_type_count = 0;
  std::vector<RelationTypeTriple> edge_type_triples;
  std::vector<std::uint64_t> node_types;
  GraphSageEncoderArtifact encoder;
  std::vector<HeteroTypedEdge> edges;
};

// ---- documents (indented text; reading failures are NeuralError Json) ----

std::string write_node2vec_link_predictor_artifact_json(const Node2VecLinkPredictorArtifact& artifact);
Node2VecLinkPredictorArtifact read_node2vec_link_predictor_artifact_json(std::string_view text);
std::string write_graphsage_link_predictor_artifact_json(const GraphSageLinkPredictorArtifact& artifact);
GraphSageLinkPredictorArtifact read_graphsage_link_predictor_artifact_json(std::string_view text);
std::string write_hetero_graphsage_link_predictor_artifact_json(const HeteroGraphSageLinkPredictorArtifact& artifact);
HeteroGraphSageLinkPredictorArtifact read_hetero_graphsage_link_predictor_artifact_json(std::string_view text);
std::string write_hinsage_link_predictor_artifact_json(const HinSageLinkPredictorArtifact& artifact);
HinSageLinkPredictorArtifact read_hinsage_link_predictor_artifact_json(std::string_view text);

// ---- files ----

void save_standalone_node2vec_link_predictor_file(const StandaloneNode2VecLinkPredictor& predictor,
                                                  const std::string& path);
StandaloneNode2VecLinkPredictor load_standalone_node2vec_link_predictor_file(const std::string& path);
void save_standalone_graphsage_link_predictor_file(const StandaloneGraphSageLinkPredictor& predictor,
                                                   const std::string& path);
StandaloneGraphSageLinkPredictor load_standalone_graphsage_link_predictor_file(const std::string& path);
void save_standalone_hetero_graphsage_link_predictor_file(const StandaloneHeteroGraphSageLinkPredictor& predictor,
                                                          const std::string& path);
StandaloneHeteroGraphSageLinkPredictor load_standalone_hetero_graphsage_link_predictor_file(const std::string& path);
void save_standalone_hinsage_link_predictor_file(const StandaloneHinSageLinkPredictor& predictor,
                                                 const std::string& path);
StandaloneHinSageLinkPredictor load_standalone_hinsage_link_predictor_file(const std::string& path);

}  // namespace vantrel::neural

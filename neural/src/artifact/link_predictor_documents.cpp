// The four standalone link predictors to and from their documents and files.

#include <array>
#include <string>
#include <utility>

#include "artifact/stored_shapes.hpp"
#include "artifact/triple_codecs.hpp"
#include "stored_backend.hpp"
#include "vantrel/accel/selection_json.hpp"
#include "vantrel/json/record.hpp"
#include "vantrel/neural/artifact/document.hpp"
#include "vantrel/neural/artifact/link_predictor_artifacts.hpp"
#include "vantrel/neural/artifact/standalone_records.hpp"

namespace vantrel::neural {

namespace js = vantrel::json;

static const auto& json_description(js::type_tag<Node2VecLinkPredictorArtifact>) {
  using A = Node2VecLinkPredictorArtifact;
  static const auto d = js::record<A>("Node2VecLinkPredictorArtifact",
                                      js::required("artifact_type", &A::artifact_type),
                                      js::required("artifact_version", &A::artifact_version),
                                      js::required("encoder", &A::encoder), js::defaulted("backend", &A::backend));
  return d;
}

static const auto& json_description(js::type_tag<GraphSageLinkPredictorArtifact>) {
  using A = GraphSageLinkPredictorArtifact;
  static const auto d = js::record<A>(
      "GraphSageLinkPredictorArtifact", js::required("artifact_type", &A::artifact_type),
      js::required("artifact_version", &A::artifact_version), js::required("input_dim", &A::input_dim),
      js::required("encoder", &A::encoder), js::required("edges", &A::edges));
  return d;
}

static const auto& json_description(js::type_tag<HeteroGraphSageLinkPredictorArtifact>) {
  using A = HeteroGraphSageLinkPredictorArtifact;
  static const auto d = js::record<A>(
      "HeteroGraphSageLinkPredictorArtifact", js::required("artifact_type", &A::artifact_type),
      js::required("artifact_version", &A::artifact_version), js::required("input_dim", &A::input_dim),
      js::required("relation_count", &A::relation_count), js::required("encoder", &A::encoder),
      js::required<detail::HeteroTypedEdgeListCodec>("edges", &A::edges));
  return d;
}

static const auto& json_description(js::type_tag<HinSageLinkPredictorArtifact>) {
  using A = HinSageLinkPredictorArtifact;
  static const auto d = js::record<A>(
      "HinSageLinkPredictorArtifact", js::required("artifact_type", &A::artifact_type),
      js::required("artifact_version", &A::artifact_version), js::required("input_dim", &A::input_dim),
      js::required("node_type_count", &A::node_type_count),
      js::required<detail::RelationTypeTripleListCodec>("edge_type_triples", &A::edge_type_triples),
      js::required("node_types", &A::node_types), js::required("encoder", &A::encoder),
      js::required<detail::HeteroTypedEdgeListCodec>("edges", &A::edges));
  return d;
}

// ---- documents ----

std::string write_node2vec_link_predictor_artifact_json(const Node2VecLinkPredictorArtifact& artifact) {
  check_node2vec_encoder_artifact_writable(artifact.encoder, "encoder");
  return neural_document_text(artifact);
}
Node2VecLinkPredictorArtifact read_node2vec_link_predictor_artifact_json(std::string_view text) {
  return read_neural_document<Node2VecLinkPredictorArtifact>(text);
}

std::string write_graphsage_link_predictor_artifact_json(const GraphSageLinkPredictorArtifact& artifact) {
  check_graphsage_encoder_artifact_writable(artifact.encoder, "encoder");
  return neural_document_text(artifact);
}
GraphSageLinkPredictorArtifact read_graphsage_link_predictor_artifact_json(std::string_view text) {
  return read_neural_document<GraphSageLinkPredictorArtifact>(text);
}

std::string write_hetero_graphsage_link_predictor_artifact_json(const HeteroGraphSageLinkPredictorArtifact& artifact) {
  check_graphsage_encoder_artifact_writable(artifact.encoder, "encoder");
  return neural_document_text(artifact);
}
HeteroGraphSageLinkPredictorArtifact read_hetero_graphsage_link_predictor_artifact_json(std::string_view text) {
  return read_neural_document<HeteroGraphSageLinkPredictorArtifact>(text);
}

std::string write_hinsage_link_predictor_artifact_json(const HinSageLinkPredictorArtifact& artifact) {
  check_graphsage_encoder_artifact_writable(artifact.encoder, "encoder");
  return neural_document_text(artifact);
}
HinSageLinkPredictorArtifact read_hinsage_link_predictor_artifact_json(std::string_view text) {
  return read_neural_document<HinSageLinkPredictorArtifact>(text);
}

// ---- files ----

void save_standalone_node2vec_link_predictor_file(const StandaloneNode2VecLinkPredictor& predictor,
                                                  const std::string& path) {
  const Node2VecLinkPredictorArtifact artifact{std::string(node2vec_link_predictor_artifact_type), 1,
                                              node2vec_encoder_to_artifact(predictor.encoder), predictor.backend};
  write_neural_artifact_file(path, write_node2vec_link_predictor_artifact_json(artifact));
}

StandaloneNode2VecLinkPredictor load_standalone_node2vec_link_predictor_file(const std::string& path) {
  Node2VecLinkPredictorArtifact artifact = read_neural_artifact_file<Node2VecLinkPredictorArtifact>(path);
  check_standalone_artifact_header(artifact.artifact_type, artifact.artifact_version,
                                   node2vec_link_predictor_artifact_type);
  StandaloneNode2VecLinkPredictor predictor;
  predictor.encoder = node2vec_encoder_from_artifact(std::move(artifact.encoder));
  check_link_prediction_backend(artifact.backend);
  constexpr std::array operations{accel::AcceleratorOperation::PairScoring,
                                  accel::AcceleratorOperation::ScalarGraphTraining};
  predictor.backend = detail::resolve_stored_backend(artifact.backend, operations);
  predictor.config = predictor.encoder.config;
  return predictor;
}

void save_standalone_graphsage_link_predictor_file(const StandaloneGraphSageLinkPredictor& predictor,
                                                   const std::string& path) {
  const GraphSageLinkPredictorArtifact artifact{std::string(graphsage_link_predictor_artifact_type), 1,
                                               predictor.input_dim, graphsage_encoder_to_artifact(predictor.encoder),
                                               predictor.edges};
  write_neural_artifact_file(path, write_graphsage_link_predictor_artifact_json(artifact));
}

StandaloneGraphSageLinkPredictor load_standalone_graphsage_link_predictor_file(const std::string& path) {
  GraphSageLinkPredictorArtifact artifact = read_neural_artifact_file<GraphSageLinkPredictorArtifact>(path);
  check_standalone_artifact_header(artifact.artifact_type, artifact.artifact_version,
                                   graphsage_link_predictor_artifact_type);
  StandaloneGraphSageLinkPredictor predictor;
  predictor.encoder = graphsage_encoder_from_artifact(std::move(artifact.encoder));
  detail::check_matches("input_dim", artifact.input_dim, "encoder", predictor.encoder.input_dim);
  predictor.config = predictor.encoder.config;
  predictor.edges = std::move(artifact.edges);
  predictor.input_dim = artifact.input_dim;
  return predictor;
}

void save_standalone_hetero_graphsage_link_predictor_file(const StandaloneHeteroGraphSageLinkPredictor& predictor,
                                                          const std::string& path) {
  const HeteroGraphSageLinkPredictorArtifact artifact{
      std::string(hetero_graphsage_link_predictor_artifact_type), 1, predictor.input_dim, predictor.relation_count,
      hetero_graphsage_encoder_to_artifact(predictor.encoder), predictor.edges};
  write_neural_artifact_file(path, write_hetero_graphsage_link_predictor_artifact_json(artifact));
}

StandaloneHeteroGraphSageLinkPredictor load_standalone_hetero_graphsage_link_predictor_file(const std::string& path) {
  HeteroGraphSageLinkPredictorArtifact artifact =
      read_neural_artifact_file<HeteroGraphSageLinkPredictorArtifact>(path);
  check_standalone_artifact_header(artifact.artifact_type, artifact.artifact_version,
                                   hetero_graphsage_link_predictor_artifact_type);
  StandaloneHeteroGraphSageLinkPredictor predictor;
  predictor.encoder = hetero_graphsage_encoder_from_artifact(std::move(artifact.encoder));
  detail::check_encoder_fields(predictor.encoder, artifact.input_dim, artifact.relation_count);
  predictor.config = predictor.encoder.config;
  predictor.edges = std::move(artifact.edges);
  predictor.input_dim = artifact.input_dim;
  predictor.relation_count = artifact.relation_count;
  return predictor;
}

void save_standalone_hinsage_link_predictor_file(const StandaloneHinSageLinkPredictor& predictor,
                                                 const std::string& path) {
  const HinSageLinkPredictorArtifact artifact{std::string(hinsage_link_predictor_artifact_type),
                                             1,
                                             predictor.input_dim,
                                             predictor.node_type_count,
                                             predictor.edge_type_triples,
                                             predictor.node_types,
                                             hinsage_encoder_to_artifact(predictor.encoder),
                                             predictor.edges};
  write_neural_artifact_file(path, write_hinsage_link_predictor_artifact_json(artifact));
}

StandaloneHinSageLinkPredictor load_standalone_hinsage_link_predictor_file(const std::string& path) {
  HinSageLinkPredictorArtifact artifact = read_neural_artifact_file<HinSageLinkPredictorArtifact>(path);
  check_standalone_artifact_header(artifact.artifact_type, artifact.artifact_version,
                                   hinsage_link_predictor_artifact_type);
  StandaloneHinSageLinkPredictor predictor;
  predictor.encoder = hinsage_encoder_from_artifact(std::move(artifact.encoder));
  detail::check_encoder_fields(predictor.encoder, artifact.input_dim, artifact.node_type_count,
                               artifact.edge_type_triples);
  predictor.config = predictor.encoder.config;
  predictor.edge_type_triples = std::move(artifact.edge_type_triples);
  predictor.node_types = std::move(artifact.node_types);
  predictor.edges = std::move(artifact.edges);
  predictor.input_dim = artifact.input_dim;
  predictor.node_type_count = artifact.node_type_count;
  return predictor;
}

}  // namespace vantrel::neural

// JSON documents and files of the five standalone regressors.

#include <string>

#include "artifact/checked_model.hpp"
#include "artifact/triple_codecs.hpp"
#include "vantrel/core/artifacts/codecs.hpp"
#include "vantrel/json/record.hpp"
#include "vantrel/neural/artifact/document.hpp"
#include "vantrel/neural/artifact/regressor_artifacts.hpp"
#include "vantrel/neural/artifact/standalone_records.hpp"

namespace vantrel::neural {

namespace js = vantrel::json;

static const auto& json_description(js::type_tag<NeuralEmbeddingRegressorArtifact>) {
  using A = NeuralEmbeddingRegressorArtifact;
  static const auto d = js::record<A>(
      "NeuralEmbeddingRegressorArtifact", js::required("artifact_type", &A::artifact_type),
      js::required("artifact_version", &A::artifact_version), js::required("dim", &A::dim),
      js::required("booster_config", &A::booster_config), js::required("dense_width", &A::dense_width),
      js::required("table", &A::table), js::required("model", &A::model));
  return d;
}

static const auto& json_description(js::type_tag<Node2VecRegressorArtifact>) {
  using A = Node2VecRegressorArtifact;
  static const auto d = js::record<A>(
      "Node2VecRegressorArtifact", js::required("artifact_type", &A::artifact_type),
      js::required("artifact_version", &A::artifact_version), js::required("mode", &A::mode),
      js::required("dense_width", &A::dense_width), js::required("booster_config", &A::booster_config),
      js::required("encoder", &A::encoder), js::required("model", &A::model));
  return d;
}

static const auto& json_description(js::type_tag<GraphSageRegressorArtifact>) {
  using A = GraphSageRegressorArtifact;
  static const auto d = js::record<A>(
      "GraphSageRegressorArtifact", js::required("artifact_type", &A::artifact_type),
      js::required("artifact_version", &A::artifact_version), js::required("mode", &A::mode),
      js::required("dense_width", &A::dense_width), js::required("input_dim", &A::input_dim),
      js::required("booster_config", &A::booster_config), js::required("encoder", &A::encoder),
      js::required("model", &A::model), js::required("edges", &A::edges));
  return d;
}

static const auto& json_description(js::type_tag<HeteroGraphSageRegressorArtifact>) {
  using A = HeteroGraphSageRegressorArtifact;
  static const auto d = js::record<A>(
      "HeteroGraphSageRegressorArtifact", js::required("artifact_type", &A::artifact_type),
      js::required("artifact_version", &A::artifact_version), js::required("mode", &A::mode),
      js::required("dense_width", &A::dense_width), js::required("input_dim", &A::input_dim),
      js::required("relation_count", &A::relation_count), js::required("booster_config", &A::booster_config),
      js::required("encoder", &A::encoder), js::required("model", &A::model),
      js::required<detail::HeteroTypedEdgeListCodec>("edges", &A::edges));
  return d;
}

static const auto& json_description(js::type_tag<HinSageRegressorArtifact>) {
  using A = HinSageRegressorArtifact;
  static const auto d = js::record<A>(
      "HinSageRegressorArtifact", js::required("artifact_type", &A::artifact_type),
      js::required("artifact_version", &A::artifact_version), js::required("mode", &A::mode),
      js::required("dense_width", &A::dense_width), js::required("input_dim", &A::input_dim),
      js::required("node_type_count", &A::node_type_count),
      js::required<detail::RelationTypeTripleListCodec>("edge_type_triples", &A::edge_type_triples),
      js::required("booster_config", &A::booster_config), js::required("encoder", &A::encoder),
      js::required("model", &A::model), js::required("node_types", &A::node_types),
      js::required<detail::HeteroTypedEdgeListCodec>("edges", &A::edges));
  return d;
}

namespace {

// The checks every regressor document passes before it is written, in key order.
template <class Artifact, class CheckEmbedded>
std::string regressor_document(const Artifact& artifact, CheckEmbedded&& check_embedded) {
  check_booster_config_writable(artifact.booster_config, "booster_config");
  check_embedded(artifact);
  detail::check_embedded_model_writable(artifact.model);
  return neural_document_text(artifact);
}

}  // namespace

std::string write_embedding_regressor_artifact_json(const NeuralEmbeddingRegressorArtifact& artifact) {
  return regressor_document(artifact, [](const auto& a) { check_embedding_table_artifact_writable(a.table, "table"); });
}
NeuralEmbeddingRegressorArtifact read_embedding_regressor_artifact_json(std::string_view text) {
  return read_neural_document<NeuralEmbeddingRegressorArtifact>(text);
}

std::string write_node2vec_regressor_artifact_json(const Node2VecRegressorArtifact& artifact) {
  return regressor_document(artifact,
                            [](const auto& a) { check_node2vec_encoder_artifact_writable(a.encoder, "encoder"); });
}
Node2VecRegressorArtifact read_node2vec_regressor_artifact_json(std::string_view text) {
  return read_neural_document<Node2VecRegressorArtifact>(text);
}

std::string write_graphsage_regressor_artifact_json(const GraphSageRegressorArtifact& artifact) {
  return regressor_document(artifact,
                            [](const auto& a) { check_graphsage_encoder_artifact_writable(a.encoder, "encoder"); });
}
GraphSageRegressorArtifact read_graphsage_regressor_artifact_json(std::string_view text) {
  return read_neural_document<GraphSageRegressorArtifact>(text);
}

std::string write_hetero_graphsage_regressor_artifact_json(const HeteroGraphSageRegressorArtifact& artifact) {
  return regressor_document(artifact,
                            [](const auto& a) { check_graphsage_encoder_artifact_writable(a.encoder, "encoder"); });
}
HeteroGraphSageRegressorArtifact read_hetero_graphsage_regressor_artifact_json(std::string_view text) {
  return read_neural_document<HeteroGraphSageRegressorArtifact>(text);
}

std::string write_hinsage_regressor_artifact_json(const HinSageRegressorArtifact& artifact) {
  return regressor_document(artifact,
                            [](const auto& a) { check_graphsage_encoder_artifact_writable(a.encoder, "encoder"); });
}
HinSageRegressorArtifact read_hinsage_regressor_artifact_json(std::string_view text) {
  return read_neural_document<HinSageRegressorArtifact>(text);
}

// ---- files ----

void save_standalone_embedding_regressor_file(const StandaloneNeuralEmbeddingRegressor& regressor,
                                              const std::string& path) {
  write_neural_artifact_file(path, write_embedding_regressor_artifact_json(
                                       standalone_embedding_regressor_to_artifact(regressor)));
}
StandaloneNeuralEmbeddingRegressor load_standalone_embedding_regressor_file(const std::string& path) {
  return standalone_embedding_regressor_from_artifact(read_neural_artifact_file<NeuralEmbeddingRegressorArtifact>(path));
}

void save_standalone_node2vec_regressor_file(const StandaloneNode2VecRegressor& regressor, const std::string& path) {
  write_neural_artifact_file(path,
                             write_node2vec_regressor_artifact_json(standalone_node2vec_regressor_to_artifact(regressor)));
}
StandaloneNode2VecRegressor load_standalone_node2vec_regressor_file(const std::string& path) {
  return standalone_node2vec_regressor_from_artifact(read_neural_artifact_file<Node2VecRegressorArtifact>(path));
}

void save_standalone_graphsage_regressor_file(const StandaloneGraphSageRegressor& regressor, const std::string& path) {
  write_neural_artifact_file(
      path, write_graphsage_regressor_artifact_json(standalone_graphsage_regressor_to_artifact(regressor)));
}
StandaloneGraphSageRegressor load_standalone_graphsage_regressor_file(const std::string& path) {
  return standalone_graphsage_regressor_from_artifact(read_neural_artifact_file<GraphSageRegressorArtifact>(path));
}

void save_standalone_hetero_graphsage_regressor_file(const StandaloneHeteroGraphSageRegressor& regressor,
                                                     const std::string& path) {
  write_neural_artifact_file(path, write_hetero_graphsage_regressor_artifact_json(
                                       standalone_hetero_graphsage_regressor_to_artifact(regressor)));
}
StandaloneHeteroGraphSageRegressor load_standalone_hetero_graphsage_regressor_file(const std::string& path) {
  return standalone_hetero_graphsage_regressor_from_artifact(
      read_neural_artifact_file<HeteroGraphSageRegressorArtifact>(path));
}

void save_standalone_hinsage_regressor_file(const StandaloneHinSageRegressor& regressor, const std::string& path) {
  write_neural_artifact_file(path,
                             write_hinsage_regressor_artifact_json(standalone_hinsage_regressor_to_artifact(regressor)));
}
StandaloneHinSageRegressor load_standalone_hinsage_regressor_file(const std::string& path) {
  return standalone_hinsage_regressor_from_artifact(read_neural_artifact_file<HinSageRegressorArtifact>(path));
}

}  // namespace vantrel::neural

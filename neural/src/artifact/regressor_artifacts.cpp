// The five standalone regressors to and from their documents.

#include <utility>

#include "artifact/checked_model.hpp"
#include "artifact/stored_shapes.hpp"
#include "numeric.hpp"
#include "vantrel/neural/artifact/regressor_artifacts.hpp"
#include "vantrel/neural/artifact/standalone_records.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

namespace {

const core::Model& fitted_model(const std::optional<core::Model>& model) {
  if (!model) throw_invalid_argument("model is not fitted");
  return *model;
}

// What every graph regressor takes from its document once its encoder is rebuilt; the encoder's
// own configuration builds the encoders of later fits. The booster must take the dense columns and
// the embeddings of `embedding_width` (four blocks of them for a pair) that predictions give it.
template <class Regressor, class Artifact>
void take_fitted_state(Regressor& regressor, Artifact& artifact, std::size_t embedding_width) {
  regressor.model = detail::checked_loaded_model(std::move(artifact.model));
  const std::size_t blocks = artifact.mode == StandaloneRegressionMode::PairRegression ? 4 : 1;
  detail::check_booster_width(*regressor.model, artifact.dense_width, detail::saturating_mul(blocks, embedding_width));
  regressor.encoder_config = regressor.encoder.config;
  regressor.booster_config = std::move(artifact.booster_config);
  regressor.dense_width = artifact.dense_width;
  regressor.mode = artifact.mode;
}

}  // namespace

NeuralEmbeddingRegressorArtifact standalone_embedding_regressor_to_artifact(
    const StandaloneNeuralEmbeddingRegressor& regressor) {
  if (!regressor.model || !regressor.table) throw_invalid_argument("model is not fitted");
  const EmbeddingTable& table = *regressor.table;
  return NeuralEmbeddingRegressorArtifact{
      std::string(embedding_regressor_artifact_type),
      1,
      regressor.dim,
      regressor.booster_config,
      regressor.dense_width,
      build_embedding_table_artifact(table.dim(), embedding_table_rows(table), table.fallback()),
      *regressor.model};
}

StandaloneNeuralEmbeddingRegressor standalone_embedding_regressor_from_artifact(NeuralEmbeddingRegressorArtifact artifact) {
  check_standalone_artifact_header(artifact.artifact_type, artifact.artifact_version,
                                   embedding_regressor_artifact_type);
  EmbeddingTable table = load_embedding_table(std::move(artifact.table));
  detail::check_matches("dim", artifact.dim, "table", table.dim());
  StandaloneNeuralEmbeddingRegressor regressor;
  regressor.model = detail::checked_loaded_model(std::move(artifact.model));
  detail::check_booster_width(*regressor.model, artifact.dense_width, table.dim());
  regressor.fallback = table.fallback();
  regressor.table = std::move(table);
  regressor.booster_config = std::move(artifact.booster_config);
  regressor.dim = artifact.dim;
  regressor.dense_width = artifact.dense_width;
  return regressor;
}

Node2VecRegressorArtifact standalone_node2vec_regressor_to_artifact(const StandaloneNode2VecRegressor& regressor) {
  const core::Model& model = fitted_model(regressor.model);
  return Node2VecRegressorArtifact{std::string(node2vec_regressor_artifact_type),
                                   1,
                                   regressor.mode,
                                   regressor.dense_width,
                                   regressor.booster_config,
                                   node2vec_encoder_to_artifact(regressor.encoder),
                                   model};
}

StandaloneNode2VecRegressor standalone_node2vec_regressor_from_artifact(Node2VecRegressorArtifact artifact) {
  check_standalone_artifact_header(artifact.artifact_type, artifact.artifact_version, node2vec_regressor_artifact_type);
  StandaloneNode2VecRegressor regressor;
  regressor.encoder = node2vec_encoder_from_artifact(std::move(artifact.encoder));
  take_fitted_state(regressor, artifact, regressor.encoder.config.dim);
  return regressor;
}

GraphSageRegressorArtifact standalone_graphsage_regressor_to_artifact(const StandaloneGraphSageRegressor& regressor) {
  const core::Model& model = fitted_model(regressor.model);
  return GraphSageRegressorArtifact{std::string(graphsage_regressor_artifact_type),
                                    1,
                                    regressor.mode,
                                    regressor.dense_width,
                                    regressor.input_dim,
                                    regressor.booster_config,
                                    graphsage_encoder_to_artifact(regressor.encoder),
                                    model,
                                    regressor.edges};
}

StandaloneGraphSageRegressor standalone_graphsage_regressor_from_artifact(GraphSageRegressorArtifact artifact) {
  check_standalone_artifact_header(artifact.artifact_type, artifact.artifact_version,
                                   graphsage_regressor_artifact_type);
  StandaloneGraphSageRegressor regressor;
  regressor.encoder = graphsage_encoder_from_artifact(std::move(artifact.encoder));
  detail::check_matches("input_dim", artifact.input_dim, "encoder", regressor.encoder.input_dim);
  take_fitted_state(regressor, artifact, regressor.encoder.output_dim);
  regressor.input_dim = artifact.input_dim;
  regressor.edges = std::move(artifact.edges);
  return regressor;
}

HeteroGraphSageRegressorArtifact standalone_hetero_graphsage_regressor_to_artifact(
    const StandaloneHeteroGraphSageRegressor& regressor) {
  const core::Model& model = fitted_model(regressor.model);
  return HeteroGraphSageRegressorArtifact{std::string(hetero_graphsage_regressor_artifact_type),
                                          1,
                                          regressor.mode,
                                          regressor.dense_width,
                                          regressor.input_dim,
                                          regressor.relation_count,
                                          regressor.booster_config,
                                          hetero_graphsage_encoder_to_artifact(regressor.encoder),
                                          model,
                                          regressor.edges};
}

StandaloneHeteroGraphSageRegressor standalone_hetero_graphsage_regressor_from_artifact(
    HeteroGraphSageRegressorArtifact artifact) {
  check_standalone_artifact_header(artifact.artifact_type, artifact.artifact_version,
                                   hetero_graphsage_regressor_artifact_type);
  StandaloneHeteroGraphSageRegressor regressor;
  regressor.encoder = hetero_graphsage_encoder_from_artifact(std::move(artifact.encoder));
  detail::check_encoder_fields(regressor.encoder, artifact.input_dim, artifact.relation_count);
  take_fitted_state(regressor, artifact, regressor.encoder.output_dim);
  regressor.input_dim = artifact.input_dim;
  regressor.relation_count = artifact.relation_count;
  regressor.edges = std::move(artifact.edges);
  return regressor;
}

HinSageRegressorArtifact standalone_hinsage_regressor_to_artifact(const StandaloneHinSageRegressor& regressor) {
  const core::Model& model = fitted_model(regressor.model);
  return HinSageRegressorArtifact{std::string(hinsage_regressor_artifact_type),
                                  1,
                                  regressor.mode,
                                  regressor.dense_width,
                                  regressor.input_dim,
                                  regressor.node_type_count,
                                  regressor.edge_type_triples,
                                  regressor.booster_config,
                                  hinsage_encoder_to_artifact(regressor.encoder),
                                  model,
                                  regressor.node_types,
                                  regressor.edges};
}

StandaloneHinSageRegressor standalone_hinsage_regressor_from_artifact(HinSageRegressorArtifact artifact) {
  check_standalone_artifact_header(artifact.artifact_type, artifact.artifact_version, hinsage_regressor_artifact_type);
  StandaloneHinSageRegressor regressor;
  regressor.encoder = hinsage_encoder_from_artifact(std::move(artifact.encoder));
  detail::check_encoder_fields(regressor.encoder, artifact.input_dim, artifact.node_type_count,
                               artifact.edge_type_triples);
  take_fitted_state(regressor, artifact, regressor.encoder.inner.output_dim);
  regressor.input_dim = artifact.input_dim;
  regressor.node_type_count = artifact.node_type_count;
  regressor.edge_type_triples = std::move(artifact.edge_type_triples);
  regressor.node_types = std::move(artifact.node_types);
  regressor.edges = std::move(artifact.edges);
  return regressor;
}

}  // namespace vantrel::neural

#include "vantrel/neural/artifact/encoder_files.hpp"

#include "vantrel/neural/artifact/document.hpp"
#include "vantrel/neural/graphsage/artifact.hpp"
#include "vantrel/neural/node2vec/artifact.hpp"

namespace vantrel::neural {

void save_graphsage_encoder_file(const GraphSageEncoder& encoder, const std::string& path) {
  write_neural_artifact_file(path, graphsage_encoder_to_artifact_json(encoder));
}

GraphSageEncoder load_graphsage_encoder_file(const std::string& path) {
  return graphsage_encoder_from_artifact(read_graphsage_encoder_artifact_json(read_neural_artifact_text(path)));
}

void save_hetero_graphsage_encoder_file(const HeteroGraphSageEncoder& encoder, const std::string& path) {
  write_neural_artifact_file(path, hetero_graphsage_encoder_to_artifact_json(encoder));
}

HeteroGraphSageEncoder load_hetero_graphsage_encoder_file(const std::string& path) {
  return hetero_graphsage_encoder_from_artifact(
      read_graphsage_encoder_artifact_json(read_neural_artifact_text(path)));
}

void save_hinsage_encoder_file(const HinSageEncoder& encoder, const std::string& path) {
  write_neural_artifact_file(path, hinsage_encoder_to_artifact_json(encoder));
}

HinSageEncoder load_hinsage_encoder_file(const std::string& path) {
  return hinsage_encoder_from_artifact(read_graphsage_encoder_artifact_json(read_neural_artifact_text(path)));
}

void save_node2vec_encoder_file(const Node2VecEncoder& encoder, const std::string& path) {
  write_neural_artifact_file(path, node2vec_encoder_to_artifact_json(encoder));
}

Node2VecEncoder load_node2vec_encoder_file(const std::string& path) {
  return node2vec_encoder_from_artifact(read_node2vec_encoder_artifact_json(read_neural_artifact_text(path)));
}

}  // namespace vantrel::neural

#include <string>
#include <utility>

#include "vantrel/accel/selection_json.hpp"
#include "vantrel/json/error.hpp"
#include "vantrel/json/record.hpp"
#include "vantrel/neural/artifact/document.hpp"
#include "vantrel/neural/error.hpp"
#include "vantrel/neural/node2vec/artifact.hpp"

namespace vantrel::neural {

namespace js = vantrel::json;

namespace {

const auto& config_record() {
  using C = Node2VecConfig;
  static const auto d = js::record<C>(
      "Node2VecConfig", js::required("dim", &C::dim), js::required("walk_length", &C::walk_length),
      js::required("walks_per_node", &C::walks_per_node), js::required("window_size", &C::window_size),
      js::required("epochs", &C::epochs), js::required("learning_rate", &C::learning_rate),
      js::required("min_learning_rate", &C::min_learning_rate), js::required("negative_samples", &C::negative_samples),
      js::required("p", &C::p), js::required("q", &C::q), js::required("seed", &C::seed),
      js::required("l2_regularization", &C::l2_regularization), js::required("normalize", &C::normalize));
  return d;
}

const auto& node2vec_artifact_record() {
  using A = Node2VecEncoderArtifact;
  static const auto d = js::record<A>(
      "Node2VecEncoderArtifact", js::required("artifact_type", &A::artifact_type),
      js::required("artifact_version", &A::artifact_version), js::required("node_count", &A::node_count),
      js::required("output_dim", &A::output_dim), js::required("config", &A::config),
      js::required("embeddings", &A::embeddings), js::required("loss_curve", &A::loss_curve),
      // Absent or null: no selection; left out when there is none.
      js::defaulted("backend", &A::backend).omit_if_absent());
  return d;
}

}  // namespace

void Node2VecConfigCodec::read(js::Reader& r, Node2VecConfig& out) const { config_record().read(r, out); }
void Node2VecConfigCodec::read_value(const js::Value& v, Node2VecConfig& out) const {
  config_record().read_value(v, out);
}
void Node2VecConfigCodec::write(js::Writer& w, const Node2VecConfig& v) const { config_record().write(w, v); }

const Node2VecConfigCodec& json_description(js::type_tag<Node2VecConfig>) {
  static const Node2VecConfigCodec codec;
  return codec;
}

void write_node2vec_config_json(js::Writer& w, const Node2VecConfig& config) { config_record().write(w, config); }

void Node2VecEncoderArtifactCodec::read(js::Reader& r, Node2VecEncoderArtifact& out) const {
  node2vec_artifact_record().read(r, out);
}
void Node2VecEncoderArtifactCodec::read_value(const js::Value& v, Node2VecEncoderArtifact& out) const {
  node2vec_artifact_record().read_value(v, out);
}
void Node2VecEncoderArtifactCodec::write(js::Writer& w, const Node2VecEncoderArtifact& v) const {
  node2vec_artifact_record().write(w, v);
}

const Node2VecEncoderArtifactCodec& json_description(js::type_tag<Node2VecEncoderArtifact>) {
  static const Node2VecEncoderArtifactCodec codec;
  return codec;
}

void check_node2vec_encoder_artifact_writable(const Node2VecEncoderArtifact& artifact, std::string_view place) {
  const std::string prefix = place.empty() ? std::string() : std::string(place) + ".";
  const Node2VecConfig& config = artifact.config;
  const std::pair<float, const char*> settings[] = {{config.learning_rate, "config.learning_rate"},
                                                    {config.min_learning_rate, "config.min_learning_rate"},
                                                    {config.p, "config.p"},
                                                    {config.q, "config.q"},
                                                    {config.l2_regularization, "config.l2_regularization"}};
  for (const auto& [value, field] : settings) require_finite_for_writing(value, prefix + field);
  for (std::size_t r = 0; r < artifact.embeddings.size(); ++r) {
    require_finite_for_writing(artifact.embeddings[r], prefix + "embeddings[" + std::to_string(r) + "]");
  }
  require_finite_for_writing(artifact.loss_curve, prefix + "loss_curve");
}

std::string write_node2vec_encoder_artifact_json(const Node2VecEncoderArtifact& artifact) {
  check_node2vec_encoder_artifact_writable(artifact, "");
  return js::to_string_pretty(artifact);
}

Node2VecEncoderArtifact read_node2vec_encoder_artifact_json(std::string_view text) {
  try {
    return js::from_text<Node2VecEncoderArtifact>(text);
  } catch (const js::JsonError& error) {
    throw NeuralError::json(error.what());
  }
}

}  // namespace vantrel::neural

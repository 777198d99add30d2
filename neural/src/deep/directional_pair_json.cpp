// The directional pair's documents: compact, keys in declaration order, the JSON layer's reading
// rules (ids and counts only as non-negative integers, a timestamp only as an integer).
#include "vantrel/accel/selection_json.hpp"
#include "vantrel/json/codec.hpp"
#include "vantrel/json/record.hpp"
#include "vantrel/neural/deep/directional_pair.hpp"

namespace vantrel::neural {

namespace js = vantrel::json;

const auto& json_description(js::type_tag<DeepDirectionalPairRow>) {
  using R = DeepDirectionalPairRow;
  static const auto d = js::record<R>("DeepDirectionalPairRow", js::required("source_id", &R::source_id),
                                      js::required("target_id", &R::target_id), js::optional("timestamp", &R::timestamp),
                                      js::required("features", &R::features), js::optional("target", &R::target));
  return d;
}

const auto& json_description(js::type_tag<DirectionalPairFitOptions>) {
  using O = DirectionalPairFitOptions;
  static const auto d = js::record<O>(
      "DirectionalPairFitOptions", js::defaulted("architecture", &O::architecture),
      js::defaulted("embedding_dim", &O::embedding_dim), js::defaulted("pair_bucket_count", &O::pair_bucket_count),
      js::defaulted("hidden_dim", &O::hidden_dim), js::defaulted("epochs", &O::epochs),
      js::defaulted("learning_rate", &O::learning_rate), js::defaulted("weight_decay", &O::weight_decay),
      js::defaulted("gradient_clip", &O::gradient_clip),
      js::defaulted("early_stopping_rounds", &O::early_stopping_rounds), js::defaulted("seed", &O::seed),
      js::defaulted("loss", &O::loss));
  return d;
}

const auto& json_description(js::type_tag<DeepDirectionalPairArtifact>) {
  using A = DeepDirectionalPairArtifact;
  static const auto d = js::record<A>(
      "DeepDirectionalPairArtifact", js::required("model_class", &A::model_class),
      js::required("model_version", &A::model_version), js::defaulted("architecture", &A::architecture),
      js::required("pair_weights", &A::pair_weights), js::required("source_weights", &A::source_weights),
      js::required("target_weights", &A::target_weights), js::required("feature_means", &A::feature_means),
      js::required("feature_weights", &A::feature_weights), js::required("intercept", &A::intercept),
      js::required("global_mean", &A::global_mean), js::required("schema_hash", &A::schema_hash),
      js::defaulted("loss", &A::loss), js::defaulted("seed", &A::seed),
      js::defaulted("source_id_map", &A::source_id_map), js::defaulted("target_id_map", &A::target_id_map),
      js::defaulted("pair_bucket_count", &A::pair_bucket_count),
      js::defaulted("pair_global_bucket", &A::pair_global_bucket), js::defaulted("embedding_dim", &A::embedding_dim),
      js::defaulted("source_embeddings", &A::source_embeddings),
      js::defaulted("target_embeddings", &A::target_embeddings),
      js::defaulted("pair_bucket_embeddings", &A::pair_bucket_embeddings),
      js::defaulted("dense_projection", &A::dense_projection), js::defaulted("hidden_weights", &A::hidden_weights),
      js::defaulted("hidden_biases", &A::hidden_biases), js::defaulted("output_weights", &A::output_weights),
      js::defaulted("train_metrics", &A::train_metrics),
      js::defaulted("backend", &A::backend, accel::default_backend_selection()));
  return d;
}

std::vector<DeepDirectionalPairRow> read_deep_directional_pair_rows_json(std::string_view text) {
  return js::from_text<std::vector<DeepDirectionalPairRow>>(text);
}
std::string write_deep_directional_pair_rows_json(const std::vector<DeepDirectionalPairRow>& rows) {
  return js::to_string(rows);
}
DirectionalPairFitOptions read_directional_pair_fit_options_json(std::string_view text) {
  return js::from_text<DirectionalPairFitOptions>(text);
}
std::string write_deep_directional_pair_artifact_json(const DeepDirectionalPairArtifact& artifact) {
  return js::to_string(artifact);
}
DeepDirectionalPairArtifact read_deep_directional_pair_artifact_json(std::string_view text) {
  return js::from_text<DeepDirectionalPairArtifact>(text);
}

}  // namespace vantrel::neural

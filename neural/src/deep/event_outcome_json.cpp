// The event outcome's documents: compact, keys in declaration order, the JSON layer's reading rules.
#include "vantrel/accel/selection_json.hpp"
#include "vantrel/json/codec.hpp"
#include "vantrel/json/record.hpp"
#include "vantrel/neural/deep/event_outcome.hpp"

namespace vantrel::neural {

namespace js = vantrel::json;

const auto& json_description(js::type_tag<DeepEventArtifact>) {
  using A = DeepEventArtifact;
  static const auto d = js::record<A>(
      "DeepEventArtifact", js::required("model_class", &A::model_class),
      js::required("model_version", &A::model_version), js::required("feature_means", &A::feature_means),
      js::required("feature_weights", &A::feature_weights), js::required("intercept", &A::intercept),
      js::defaulted("hidden_weights", &A::hidden_weights), js::defaulted("hidden_biases", &A::hidden_biases),
      js::defaulted("output_weights", &A::output_weights), js::required("temperature", &A::temperature),
      js::required("calibration", &A::calibration), js::required("schema_hash", &A::schema_hash),
      js::defaulted("backend", &A::backend, accel::default_backend_selection()));
  return d;
}

const auto& json_description(js::type_tag<DeepEventPredictionRow>) {
  using P = DeepEventPredictionRow;
  static const auto d =
      js::record<P>("DeepEventPredictionRow", js::required("logit", &P::logit),
                    js::required("probability", &P::probability),
                    js::required("calibrated_probability", &P::calibrated_probability));
  return d;
}

std::string write_deep_event_artifact_json(const DeepEventArtifact& artifact) { return js::to_string(artifact); }
DeepEventArtifact read_deep_event_artifact_json(std::string_view text) {
  return js::from_text<DeepEventArtifact>(text);
}
std::string write_deep_event_prediction_rows_json(const std::vector<DeepEventPredictionRow>& rows) {
  return js::to_string(rows);
}

}  // namespace vantrel::neural

// The response curve's documents. Keys in declaration order; the reading rules are the JSON
// layer's (unknown keys skipped, first missing required key named, array form in field order).
#include "vantrel/accel/selection_json.hpp"
#include "vantrel/json/codec.hpp"
#include "vantrel/json/record.hpp"
#include "vantrel/neural/deep/response_curve.hpp"

namespace vantrel::neural {

namespace js = vantrel::json;

const auto& json_description(js::type_tag<DeepResponseRow>) {
  using R = DeepResponseRow;
  static const auto d = js::record<R>("DeepResponseRow", js::required("features", &R::features),
                                      js::required("candidate_value", &R::candidate_value),
                                      js::optional("response", &R::response), js::optional("group_id", &R::group_id),
                                      js::optional("candidate_id", &R::candidate_id));
  return d;
}

const auto& json_description(js::type_tag<DeepResponseArtifact>) {
  using A = DeepResponseArtifact;
  static const auto d = js::record<A>(
      "DeepResponseArtifact", js::required("model_class", &A::model_class),
      js::required("model_version", &A::model_version), js::required("response_type", &A::response_type),
      js::optional("monotone", &A::monotone), js::required("feature_means", &A::feature_means),
      js::required("feature_weights", &A::feature_weights), js::required("intercept", &A::intercept),
      js::required("candidate_slope", &A::candidate_slope), js::defaulted("hidden_weights", &A::hidden_weights),
      js::defaulted("hidden_biases", &A::hidden_biases), js::defaulted("output_weights", &A::output_weights),
      js::required("calibration", &A::calibration), js::required("schema_hash", &A::schema_hash),
      js::defaulted("backend", &A::backend, accel::default_backend_selection()));
  return d;
}

const auto& json_description(js::type_tag<DeepResponsePredictionRow>) {
  using P = DeepResponsePredictionRow;
  static const auto d = js::record<P>(
      "DeepResponsePredictionRow", js::optional("group_id", &P::group_id),
      js::optional("candidate_id", &P::candidate_id), js::required("candidate_value", &P::candidate_value),
      js::required("response_score", &P::response_score),
      js::optional("response_probability", &P::response_probability),
      js::optional("calibrated_probability", &P::calibrated_probability));
  return d;
}

std::vector<DeepResponseRow> read_deep_response_rows_json(std::string_view text) {
  return js::from_text<std::vector<DeepResponseRow>>(text);
}
std::string write_deep_response_rows_json(const std::vector<DeepResponseRow>& rows) { return js::to_string(rows); }

std::string write_deep_response_artifact_json(const DeepResponseArtifact& artifact) {
  return js::to_string(artifact);
}
DeepResponseArtifact read_deep_response_artifact_json(std::string_view text) {
  return js::from_text<DeepResponseArtifact>(text);
}

std::string write_deep_response_prediction_rows_json(const std::vector<DeepResponsePredictionRow>& rows) {
  return js::to_string(rows);
}

}  // namespace vantrel::neural

// The service residual's documents: compact, keys in declaration order, the JSON layer's reading
// rules.
#include "vantrel/accel/selection_json.hpp"
#include "vantrel/json/codec.hpp"
#include "vantrel/json/record.hpp"
#include "vantrel/neural/deep/service_residual.hpp"

namespace vantrel::neural {

namespace js = vantrel::json;

const auto& json_description(js::type_tag<DeepServiceResidualRow>) {
  using R = DeepServiceResidualRow;
  static const auto d = js::record<R>("DeepServiceResidualRow", js::required("baseline_value", &R::baseline_value),
                                      js::optional("actual_value", &R::actual_value),
                                      js::required("features", &R::features));
  return d;
}

const auto& json_description(js::type_tag<DeepServiceResidualArtifact>) {
  using A = DeepServiceResidualArtifact;
  static const auto d = js::record<A>(
      "DeepServiceResidualArtifact", js::required("model_class", &A::model_class),
      js::required("model_version", &A::model_version), js::required("feature_means", &A::feature_means),
      js::required("feature_weights", &A::feature_weights), js::required("intercept", &A::intercept),
      js::required("baseline_weight", &A::baseline_weight), js::defaulted("hidden_weights", &A::hidden_weights),
      js::defaulted("hidden_biases", &A::hidden_biases), js::defaulted("output_weights", &A::output_weights),
      js::required("residual_scale", &A::residual_scale), js::required("schema_hash", &A::schema_hash),
      js::defaulted("backend", &A::backend, accel::default_backend_selection()));
  return d;
}

const auto& json_description(js::type_tag<DeepServiceResidualPrediction>) {
  using P = DeepServiceResidualPrediction;
  static const auto d = js::record<P>("DeepServiceResidualPrediction", js::required("prediction", &P::prediction),
                                      js::required("residual_mean", &P::residual_mean),
                                      js::required("lower_quantile", &P::lower_quantile),
                                      js::required("upper_quantile", &P::upper_quantile));
  return d;
}

std::vector<DeepServiceResidualRow> read_deep_service_residual_rows_json(std::string_view text) {
  return js::from_text<std::vector<DeepServiceResidualRow>>(text);
}
std::string write_deep_service_residual_rows_json(const std::vector<DeepServiceResidualRow>& rows) {
  return js::to_string(rows);
}
std::string write_deep_service_residual_artifact_json(const DeepServiceResidualArtifact& artifact) {
  return js::to_string(artifact);
}
DeepServiceResidualArtifact read_deep_service_residual_artifact_json(std::string_view text) {
  return js::from_text<DeepServiceResidualArtifact>(text);
}
std::string write_deep_service_residual_prediction_rows_json(const std::vector<DeepServiceResidualPrediction>& rows) {
  return js::to_string(rows);
}

}  // namespace vantrel::neural

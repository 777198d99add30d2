// The temporal entity's documents: compact, keys in declaration order, the JSON layer's reading
// rules (the four counts only as non-negative integers).
#include "vantrel/accel/selection_json.hpp"
#include "vantrel/json/codec.hpp"
#include "vantrel/json/record.hpp"
#include "vantrel/neural/deep/temporal_entity.hpp"

namespace vantrel::neural {

namespace js = vantrel::json;

const auto& json_description(js::type_tag<DeepTemporalEntityArtifact>) {
  using A = DeepTemporalEntityArtifact;
  static const auto d = js::record<A>(
      "DeepTemporalEntityArtifact", js::required("model_class", &A::model_class),
      js::required("model_version", &A::model_version), js::required("lookback", &A::lookback),
      js::required("horizon", &A::horizon), js::required("entity_count", &A::entity_count),
      js::required("attention_heads", &A::attention_heads), js::required("attention_queries", &A::attention_queries),
      js::required("attention_keys", &A::attention_keys), js::required("decoder_weights", &A::decoder_weights),
      js::required("intercepts", &A::intercepts), js::required("residual_scales", &A::residual_scales),
      js::required("last_window", &A::last_window), js::required("schema_hash", &A::schema_hash),
      js::defaulted("backend", &A::backend, accel::default_backend_selection()));
  return d;
}

std::string write_deep_temporal_entity_artifact_json(const DeepTemporalEntityArtifact& artifact) {
  return js::to_string(artifact);
}
DeepTemporalEntityArtifact read_deep_temporal_entity_artifact_json(std::string_view text) {
  return js::from_text<DeepTemporalEntityArtifact>(text);
}
std::string write_deep_temporal_entity_forecast_json(const std::vector<std::vector<double>>& forecast) {
  return js::to_string(forecast);
}

}  // namespace vantrel::neural

// Compact and indented texts of the boosting records, and whole documents read from text.

#include "artifacts/writability.hpp"
#include "vantrel/core/artifacts/artifacts.hpp"
#include "vantrel/core/artifacts/codecs.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::core {

namespace ad = artifact_detail;

void check_max_depth_for_artifacts(std::size_t max_depth) {
  if (max_depth > max_artifact_tree_depth) {
    throw_invalid_input("max_depth must be at most " + std::to_string(max_artifact_tree_depth) +
                        " so that a fitted model can be saved and loaded again");
  }
}

void check_model_writable(const Model& model, int model_level) { ad::check_writable(model, model_level + 2); }

std::string model_metadata_json(const ModelMetadata& metadata) { return json::to_string(metadata); }

// The getters' texts are not read back by any reader, so they keep the plain writers' rule: a
// non-finite number is written as null.
std::string training_history_json(const std::vector<TrainingMetric>& history) { return json::to_string(history); }

std::string feature_schema_json(const FeatureSchema& schema) { return json::to_string(schema); }

std::string training_config_json(const TrainingConfigMetadata& config) { return json::to_string(config); }

std::string training_config_json(const ClassifierTrainingConfigMetadata& config) { return json::to_string(config); }

std::string training_config_json(const RankerTrainingConfigMetadata& config) { return json::to_string(config); }

std::string model_json(const Model& model) {
  ad::check_writable(model, ad::tree_level_in_model_document);
  return json::to_string(model);
}

std::string quantile_set_json(const QuantileRegressorSet& set) {
  ad::check_writable(set);
  return json::to_string(set);
}

std::string categorical_encoder_json(const CategoricalEncoder& encoder) {
  ad::check_writable(encoder);
  return json::to_string(encoder);
}

std::string model_json_pretty(const Model& model) {
  ad::check_writable(model, ad::tree_level_in_model_document);
  return json::to_string_pretty(model);
}

std::string classifier_model_json_pretty(const ClassifierModel& model) {
  ad::check_writable(model, ad::tree_level_in_classifier_document);
  return json::to_string_pretty(model);
}

std::string ranker_model_json_pretty(const RankerModel& model) {
  ad::check_writable(model, ad::tree_level_in_model_document);
  return json::to_string_pretty(model);
}

FeatureSchema read_feature_schema_document(std::string_view text) { return json::from_text<FeatureSchema>(text); }

Model read_model_document(std::string_view text) { return json::from_text<Model>(text); }

QuantileRegressorSet read_quantile_set_document(std::string_view text) {
  return json::from_text<QuantileRegressorSet>(text);
}

CategoricalEncoder read_categorical_encoder_document(std::string_view text) {
  return json::from_text<CategoricalEncoder>(text);
}

QuantileRegressorSet load_quantile_set_text(std::string_view text) {
  QuantileRegressorSet set = read_quantile_set_document(text);
  validate_quantile_set(set);
  return set;
}

}  // namespace vantrel::core

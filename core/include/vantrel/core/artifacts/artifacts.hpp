#pragma once

// Persistence of the boosting records: compact texts, whole-document readers, model files, the
// regressor's weights file and the checks every loaded model passes before use.
//
// Errors:
//  - texts written or read in memory throw json::JsonError (the reader's message with its
//    position, or a writer refusal without one);
//  - files throw ModelError: Io when the file cannot be opened or created, Serialization for a JSON
//    failure (reading, or a refused write), InvalidInput for a version or consistency check.
//
// Every writer of a text that is read back (files, model_json, dumps, the encoder) refuses, before
// anything is written, a record that its reader could not take back:
// a double that is NaN or infinite (JSON has no form for it) and a tree nested deeper than the
// readers' limit of 127 levels.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/core/artifacts/records.hpp"
#include "vantrel/core/booster/model.hpp"

namespace vantrel::core {

// ---- tree depth ----

// The deepest tree (root at depth 0) that a fit may grow. Each tree level costs two levels of the
// readers' nesting limit, so this leaves room for every artifact that holds a model: the model
// files, the weights file, the quantile set's text and models embedded in other artifacts.
inline constexpr std::size_t max_artifact_tree_depth = 50;

// Refuses a max_depth option above max_artifact_tree_depth (ModelError, InvalidInput):
// "max_depth must be at most 50 so that a fitted model can be saved and loaded again".
void check_max_depth_for_artifacts(std::size_t max_depth);

// ---- compact texts (dumps, the encoder artifact, and the records the Python properties show) ----
// The texts of metadata, history, schema and training configuration are read back by no reader and
// write a non-finite number as null, as the properties' texts written by the records' codecs do; the
// others refuse it like the files do.

std::string model_metadata_json(const ModelMetadata& metadata);
std::string training_history_json(const std::vector<TrainingMetric>& history);
std::string feature_schema_json(const FeatureSchema& schema);
std::string training_config_json(const TrainingConfigMetadata& config);
std::string training_config_json(const ClassifierTrainingConfigMetadata& config);
std::string training_config_json(const RankerTrainingConfigMetadata& config);
std::string model_json(const Model& model);
std::string quantile_set_json(const QuantileRegressorSet& set);  // `dumps`
std::string categorical_encoder_json(const CategoricalEncoder& encoder);

// For artifacts of other components that embed a Model through its codec (codecs.hpp): refuses,
// with json::JsonError, what the embedded model's readers could not take back. `model_level` is the
// nesting level of the model object in the enclosing document (the top value is level 1).
void check_model_writable(const Model& model, int model_level);

// Refuses (ModelError, InvalidInput) a freshly fitted model holding a non-finite number, naming the
// first one: extreme weights, targets or learning rates overflow double precision, and such a
// model could neither predict sensibly nor be saved.
void check_fitted_model_is_finite(const Model& model);

// The same records indented by two spaces, as files hold them.
std::string model_json_pretty(const Model& model);
std::string classifier_model_json_pretty(const ClassifierModel& model);
std::string ranker_model_json_pretty(const RankerModel& model);

// ---- whole documents from text (only whitespace may follow the value) ----

FeatureSchema read_feature_schema_document(std::string_view text);
Model read_model_document(std::string_view text);
QuantileRegressorSet read_quantile_set_document(std::string_view text);
CategoricalEncoder read_categorical_encoder_document(std::string_view text);

// `loads`: the document, then validate_quantile_set.
QuantileRegressorSet load_quantile_set_text(std::string_view text);

// ---- checks of loaded models (ModelError, InvalidInput) ----
// Split and linear-leaf features below feature_count, sparse-set columns below the count the
// feature schema gives, the classifier's outputs per round and per-class lengths, and the CSR
// invariants and lambdas of stored graph settings.

void validate_model(const Model& model);
void validate_classifier_model(const ClassifierModel& model);
void validate_ranker_model(const RankerModel& model);
// Each model, and as many models as levels (a set without models is left to prediction).
void validate_quantile_set(const QuantileRegressorSet& set);

// ---- files ----
// Written atomically: the indented text goes to a temporary file beside the target, which then
// replaces it; a failed save leaves an existing file as it was.

void write_model_file(const Model& model, const std::string& path);
void write_classifier_model_file(const ClassifierModel& model, const std::string& path);
void write_ranker_model_file(const RankerModel& model, const std::string& path);
// {"artifact_type": "vantrel.weights", "weights_artifact_version": 1, "model_artifact_version",
//  "backend", "model"}.
void save_regressor_weights_file(const Model& model, const std::string& path);

// The record alone: no version check, no validation.
Model read_model_file(const std::string& path);
ClassifierModel read_classifier_model_file(const std::string& path);
RankerModel read_ranker_model_file(const std::string& path);

// `load` and `load_weights`: the record, its artifact_version (must be 1), then validation.
Model load_regressor_model_file(const std::string& path);
ClassifierModel load_classifier_model_file(const std::string& path);
RankerModel load_ranker_model_file(const std::string& path);
// A weights file or a plain model file.
Model read_regressor_weights_file(const std::string& path);

// The "backend" a weights file names when the model records none.
inline constexpr std::string_view weights_fallback_backend = "native";

}  // namespace vantrel::core

#pragma once
// The boosted classifier: one raw score per row for two classes, one per class for more, trained by
// Newton steps of a log-loss objective; and its prediction into margins, probabilities and classes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vantrel/core/artifacts/records.hpp"
#include "vantrel/core/data/dataset.hpp"
#include "vantrel/core/objectives/objective.hpp"

namespace vantrel::core {

struct ClassifierConfig : TreeOptions {
  ClassificationObjective objective = ClassificationObjective::BinaryLogLoss;
  std::size_t class_count = 2;         // the least number of classes the model will have
  std::vector<double> class_weights;   // one per class; empty = none
  std::optional<GraphLeafSmoothing> graph_leaf_smoothing;
};

// A configuration bound to the backend resolved for its accelerator operations.
struct ClassifierBooster {
  ClassifierConfig config;
  BackendSelection backend;
};

// dense; csr_row_softmax for the multi-class objective; csr_diffusion with graph leaf smoothing.
std::vector<accel::AcceleratorOperation> classifier_operation_set(ClassificationObjective objective,
                                                                  bool graph_smoothing);

// Throws ModelError (InvalidInput) carrying the accelerator's text when the name cannot be resolved.
ClassifierBooster build_classifier(ClassifierConfig config, std::optional<std::string_view> backend_name = std::nullopt);

// Every failure is a ModelError (InvalidInput); a class count too large to hold is refused.
ClassifierModel fit_classifier(const ClassifierBooster& booster, const Dataset& dataset, std::span<const double> y,
                               std::optional<std::span<const double>> sample_weight = std::nullopt);

// Prediction. Margins are one list of W values per row; probabilities [1 - p, p] (binary) or K values
// summing to 1; classes are taken from class_values.
void check_classifier_input(const ClassifierModel& model, const Dataset& dataset);
std::vector<double> row_margins(const ClassifierModel& model, const Dataset& dataset, std::size_t row);
std::vector<std::vector<double>> compute_classifier_margins(const ClassifierModel& model, const Dataset& dataset);
std::vector<std::vector<double>> compute_classifier_margins_accelerated(const ClassifierModel& model,
                                                                        const Dataset& dataset,
                                                                        const BackendSelection& selection);
// The accelerated margins themselves: every row's init margins and scaled tree outputs summed by the
// dense layer of the selected backend, whatever the workload.
std::vector<std::vector<double>> classifier_dense_margins(const ClassifierModel& model, const Dataset& dataset,
                                                          const BackendSelection& selection);
std::vector<std::vector<double>> predict_classifier_proba(const ClassifierModel& model, const Dataset& dataset);
std::vector<std::vector<double>> predict_classifier_proba_on_backend(const ClassifierModel& model,
                                                                     const Dataset& dataset,
                                                                     std::string_view backend_name);
std::vector<std::vector<double>> predict_classifier_proba_with_selection(const ClassifierModel& model,
                                                                         const Dataset& dataset,
                                                                         const BackendSelection& selection);
std::vector<double> predict_classifier_classes(const ClassifierModel& model, const Dataset& dataset);
// The probabilities of predict_classifier_proba as one row-major block, `width` values per row.
struct ProbabilityMatrix {
  std::vector<double> values;
  std::size_t rows = 0;
  std::size_t width = 0;
};
ProbabilityMatrix predict_classifier_proba_matrix(const ClassifierModel& model, const Dataset& dataset);
std::vector<double> margins_to_probabilities(ScoreTransform transform, std::span<const double> row_margins);

// Whether any tree uses list-valued sparse splits (prediction then needs sparse-set columns).
bool classifier_requires_sparse_sets(const ClassifierModel& model);

// The accelerator's row softmax of rows x width raw scores, or nothing when the work stays on the CPU
// (the "cpu" backend, or 16383 scores or fewer).
std::optional<std::vector<float>> accelerated_row_softmax(const BackendSelection& selection,
                                                          std::span<const double> raw, std::size_t rows,
                                                          std::size_t width);

}  // namespace vantrel::core

// VantrelClassifier: its options, fits, predictions and files, and its class table.
#include "boosting/classifier.h"

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>

#include <vantrel/core/artifacts/artifacts.hpp>
#include <vantrel/core/artifacts/codecs.hpp>
#include <vantrel/core/booster/classifier.hpp>

#include "boosting/boosting.h"
#include "boosting/estimator.h"
#include "boosting/inputs.h"
#include "frame/frame.h"

namespace vantrel::py::boosting {
namespace classifier_binding {
namespace {

using core::ClassificationObjective;
using core::ClassifierModel;
using core::Dataset;

// ---- the objective and the classes ----

const Names<ClassificationObjective>& objective_names() {
  static const Names<ClassificationObjective> names(
      "classification objective", "'auto', 'binary_logloss', or 'multiclass_logloss'",
      {{"binary_logloss", ClassificationObjective::BinaryLogLoss},
       {"binary", ClassificationObjective::BinaryLogLoss},
       {"logloss", ClassificationObjective::BinaryLogLoss},
       {"multiclass_logloss", ClassificationObjective::MulticlassLogLoss},
       {"multiclass", ClassificationObjective::MulticlassLogLoss},
       {"multi_logloss", ClassificationObjective::MulticlassLogLoss}});
  return names;
}

// "auto" is the binary objective for two classes, the multi-class one for more.
void parse_objective(ClassifierState& s) {
  if (s.objective_name == "auto") {
    s.objective = s.class_count == 2 ? ClassificationObjective::BinaryLogLoss : ClassificationObjective::MulticlassLogLoss;
  } else {
    s.objective = objective_names().parse(s.objective_name);
  }
}

void check_class_weights(ClassifierState& s) {
  if (!s.class_weights.empty() && s.class_weights.size() != s.class_count) {
    throw value_error_from_string("class_weights has length " + std::to_string(s.class_weights.size()) +
                                  ", but class_count is " + std::to_string(s.class_count));
  }
  for (double w : s.class_weights) {
    if (!std::isfinite(w) || w < 0.0) throw value_error_from_literal("class_weights must be finite and non-negative");
  }
}

const Options<ClassifierState>& classifier_options() {
  using S = ClassifierState;
  static const auto table = options<S>(
      embed<&S::tree>(ensemble_options()),
      option<&S::objective_name>("objective", "auto").check(Stage::selections, parse_objective),
      option<&S::class_count>("class_count", 2)
          .require(Stage::limits, [](std::uint64_t n) { return n >= 2; }, "class_count must be at least 2"),
      option<&S::class_weights>("class_weights", none).check(Stage::selections, check_class_weights),
      embed<&S::tree>(split_options()), n_threads_option<S>(), embed<&S::graph>(graph_options()),
      backend_option<S>());
  return table;
}

// A loaded model with the options derived from it.
ClassifierState classifier_from_model(ClassifierModel model) {
  ClassifierState s;
  const core::ClassifierTrainingConfigMetadata* config = model.training_config ? &*model.training_config : nullptr;
  s.tree = tree_options_of(config);
  s.tree.values.n_estimators = model.trees.size();
  s.tree.values.learning_rate = model.learning_rate;
  s.objective = model.objective;
  s.objective_name = objective_names().name(model.objective);
  s.class_count = model.class_values.size();
  if (config) {
    s.backend = config->backend ? config->backend->selected : "cpu";
    s.graph = graph_options_of(config->graph_leaf_smoothing);
    s.class_weights = config->class_weights;
  }
  s.model = std::move(model);
  return s;
}

// ---- fitting ----

void fit_dataset(ClassifierState& self, Dataset dataset, std::vector<double> y,
                 std::optional<std::vector<double>> sample_weight) {
  check_splitters_for_fit(self.tree);
  core::ClassifierConfig config;
  config.tree_options() = self.tree.values;
  config.objective = self.objective;
  config.class_weights = self.class_weights;
  config.graph_leaf_smoothing = build_graph_leaf_smoothing_from_arguments(self.graph);
  config.class_count = static_cast<std::size_t>(self.class_count);
  const std::string backend = self.backend;
  ClassifierModel model = pool_job(self.n_threads, [&] {
    core::ClassifierBooster booster = core::build_classifier(std::move(config), backend);
    return core::fit_classifier(booster, dataset, y, weights_span(sample_weight));
  });
  self.model = std::move(model);
}

void fit(ClassifierState& self, Rows x, std::vector<double> y, std::optional<std::vector<double>> sample_weight,
         std::optional<SparseSets> sparse_sets, std::optional<std::string> feature_schema_json) {
  Dataset dataset = dataset_from_python_rows(std::move(x), std::move(sparse_sets), feature_schema_json);
  fit_dataset(self, std::move(dataset), std::move(y), std::move(sample_weight));
}

void fit_arrays(ClassifierState& self, NumpyF64Matrix x, NumpyF64Vector y, std::optional<NumpyF64Vector> sample_weight,
                std::optional<SparseColumns> sparse_offsets, std::optional<SparseColumns> sparse_ids,
                std::optional<std::string> feature_schema_json) {
  // The fit reads the matrix in place; the view holds it until the fit is done.
  MatrixView view(x);
  Dataset dataset = dataset_reading_numpy(view, sparse_offsets, sparse_ids, feature_schema_json, self.n_threads);
  std::vector<double> targets = copied(y);
  std::optional<std::vector<double>> weights = copied(sample_weight);
  fit_dataset(self, std::move(dataset), std::move(targets), std::move(weights));
}

// ---- prediction ----

const ClassifierModel& fitted_model(const ClassifierState& self) {
  return fitted_or_raise(self.model, "VantrelClassifier is not fitted");
}

template <class Work>
auto predict_rows(const ClassifierState& self, Rows x, std::optional<SparseSets> sparse_sets, Work work) {
  const ClassifierModel& model = fitted_model(self);
  Dataset dataset = dataset_from_python_rows(std::move(x), std::move(sparse_sets), std::nullopt);
  return pool_job(self.n_threads, [&] { return work(model, dataset); });
}

template <class Work>
auto predict_arrays_with(const ClassifierState& self, const NumpyF64Matrix& x,
                         const std::optional<SparseColumns>& offsets, const std::optional<SparseColumns>& ids,
                         Work work) {
  const ClassifierModel& model = fitted_model(self);
  // The matrix is read in place; the view holds it until the prediction is done.
  MatrixView view(x);
  Dataset dataset = dataset_reading_numpy(view, offsets, ids, std::nullopt, self.n_threads);
  return pool_job(self.n_threads, [&] { return work(model, dataset); });
}

std::vector<double> predict(const ClassifierState& self, Rows x, std::optional<SparseSets> sparse_sets) {
  return predict_rows(self, std::move(x), std::move(sparse_sets), &core::predict_classifier_classes);
}
std::vector<double> predict_arrays(const ClassifierState& self, NumpyF64Matrix x,
                                   std::optional<SparseColumns> sparse_offsets, std::optional<SparseColumns> sparse_ids) {
  return predict_arrays_with(self, x, sparse_offsets, sparse_ids, &core::predict_classifier_classes);
}
std::vector<std::vector<double>> predict_proba(const ClassifierState& self, Rows x,
                                               std::optional<SparseSets> sparse_sets) {
  return predict_rows(self, std::move(x), std::move(sparse_sets), &core::predict_classifier_proba);
}
Ref predict_proba_arrays(const ClassifierState& self, NumpyF64Matrix x, std::optional<SparseColumns> sparse_offsets,
                         std::optional<SparseColumns> sparse_ids) {
  const core::ProbabilityMatrix p =
      predict_arrays_with(self, x, sparse_offsets, sparse_ids, &core::predict_classifier_proba_matrix);
  return float_rows(p.values.data(), p.rows, p.width);
}
std::vector<std::vector<double>> decision_function(const ClassifierState& self, Rows x,
                                                   std::optional<SparseSets> sparse_sets) {
  return predict_rows(self, std::move(x), std::move(sparse_sets), &core::compute_classifier_margins);
}

// ---- files (the classifier's weights file is its model file) ----

void save(const ClassifierState& self, std::filesystem::path path) {
  const ClassifierModel& model = fitted_model(self);
  file_job([&] { core::write_classifier_model_file(model, path.string()); });
}
void save_weights(const ClassifierState& self, std::filesystem::path path) { save(self, std::move(path)); }

ClassifierState load(std::filesystem::path path) {
  return classifier_from_model(file_job([&] { return core::load_classifier_model_file(path.string()); }));
}
ClassifierState load_weights(std::filesystem::path path) { return load(std::move(path)); }

bool requires_sparse_sets(const ClassifierState& s) { return s.model && core::classifier_requires_sparse_sets(*s.model); }

using S = ClassifierState;
const Class<S> classifier_class =
    Class<S>("VantrelClassifier")
        .constructor(classifier_options())
        .method<&fit>("fit", {arg("x"), arg("y"), arg("sample_weight") = none, arg("sparse_sets") = none,
                              arg("feature_schema_json") = none})
        .method<&fit_arrays>("fit_arrays", {arg("x"), arg("y"), arg("sample_weight") = none, arg("sparse_offsets") = none,
                                            arg("sparse_ids") = none, arg("feature_schema_json") = none})
        .method<&predict>("predict", rows_input())
        .method<&predict_arrays>("predict_arrays", arrays_input())
        .method<&predict_proba>("predict_proba", rows_input())
        .method<&predict_proba_arrays>("predict_proba_arrays", arrays_input())
        .method<&decision_function>("decision_function", rows_input())
        .method<&save>("save", path_input())
        .method<&save_weights>("save_weights", path_input())
        .static_method<&load>("load", path_input())
        .static_method<&load_weights>("load_weights", path_input())
        .option("backend")
        .getter<&selected_backend<S>>("selected_backend")
        .option("n_estimators")
        .option("learning_rate")
        .option("max_depth")
        .option("min_samples_leaf")
        .option("min_gain")
        .option("objective")
        .option("class_count")
        .option("class_weights")
        .option("graph_indptr")
        .option("graph_indices")
        .option("graph_weights")
        .option("graph_smoothing")
        .option("graph_smoothing_iterations")
        .option("splitters")
        .getter<&S::model, &ClassifierModel::feature_count>("feature_count")
        .getter<&requires_sparse_sets>("requires_sparse_sets")
        .getter<&S::model, &ClassifierModel::class_values>("class_values")
        .json_getter<&S::model, &ClassifierModel::feature_schema>("feature_schema_json")
        .json_getter<&S::model, &ClassifierModel::metadata>("metadata_json")
        .json_getter<&S::model, &ClassifierModel::training_config>("training_config_json")
        .json_getter<&S::model, &ClassifierModel::training_history>("training_history_json");

}  // namespace
}  // namespace classifier_binding

const ClassDef& vantrel_classifier = classifier_binding::classifier_class;

}  // namespace vantrel::py::boosting

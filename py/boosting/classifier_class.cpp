// The VantrelClassifier class: fitting, prediction, properties and method table.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/core/artifacts/artifacts.hpp>
#include <vantrel/core/booster/classifier.hpp>

#include "boosting/boosting.h"
#include "boosting/classifier.h"
#include "boosting/engine_job.h"
#include "boosting/inputs.h"
#include "boosting/json_getters.h"
#include "boosting/option_getters.h"
#include "boosting/options.h"
#include "boosting/restore_options.h"
#include "frame/binding.h"

namespace vantrel::py::boosting {
namespace {

using core::ClassifierModel;
using core::Dataset;

core::ClassifierConfig build_classifier_training_config(const ClassifierState& self) {
  core::ClassifierConfig config;
  write_tree_options(config, self);
  config.objective = parse_classification_objective(self.objective, self.class_count);
  config.class_weights = self.class_weights;
  config.graph_leaf_smoothing = build_graph_leaf_smoothing_from_arguments(self.graph);
  config.class_count = static_cast<std::size_t>(self.class_count);
  return config;
}

void fit_dataset(ClassifierState& self, Dataset dataset, std::vector<double> y,
                 std::optional<std::vector<double>> sample_weight) {
  core::ClassifierConfig config = build_classifier_training_config(self);
  const std::string backend = self.backend;
  ClassifierModel model = pool_job(self.n_threads, [&] {
    core::ClassifierBooster booster = core::build_classifier(std::move(config), backend);
    return core::fit_classifier(booster, dataset, y, weights_span(sample_weight));
  });
  self.model = std::move(model);
}

void classifier_fit(ClassifierState& self, Rows x, std::vector<double> y,
                    std::optional<std::vector<double>> sample_weight, std::optional<SparseSets> sparse_sets,
                    std::optional<std::string> feature_schema_json) {
  Dataset dataset = dataset_from_python_rows(std::move(x), std::move(sparse_sets), feature_schema_json);
  fit_dataset(self, std::move(dataset), std::move(y), std::move(sample_weight));
}

void classifier_fit_arrays(ClassifierState& self, NumpyF64Matrix x, NumpyF64Vector y,
                           std::optional<NumpyF64Vector> sample_weight, std::optional<SparseColumns> sparse_offsets,
                           std::optional<SparseColumns> sparse_ids, std::optional<std::string> feature_schema_json) {
  Dataset dataset = dataset_from_numpy(x, sparse_offsets, sparse_ids, feature_schema_json, self.n_threads);
  std::vector<double> targets = numpy_vector_to_list(y);
  std::optional<std::vector<double>> weights = numpy_vector_to_list(sample_weight);
  fit_dataset(self, std::move(dataset), std::move(targets), std::move(weights));
}

template <class Work>
auto run_prediction(const ClassifierState& self, const Dataset& dataset, Work&& work) {
  const ClassifierModel& model = *self.model;
  return pool_job(self.n_threads, [&] { return work(model, dataset); });
}

template <class Work>
auto predict_rows(const ClassifierState& self, Rows x, std::optional<SparseSets> sparse_sets, Work&& work) {
  fitted_classifier_model(self);
  Dataset dataset = dataset_from_python_rows(std::move(x), std::move(sparse_sets), std::nullopt);
  return run_prediction(self, dataset, std::forward<Work>(work));
}

template <class Work>
auto predict_arrays(const ClassifierState& self, const NumpyF64Matrix& x, const std::optional<SparseColumns>& offsets,
                    const std::optional<SparseColumns>& ids, Work&& work) {
  fitted_classifier_model(self);
  Dataset dataset = dataset_from_numpy(x, offsets, ids, std::nullopt);
  return run_prediction(self, dataset, std::forward<Work>(work));
}

auto classes = [](const ClassifierModel& m, const Dataset& d) { return core::predict_classifier_classes(m, d); };
auto proba = [](const ClassifierModel& m, const Dataset& d) { return core::predict_classifier_proba(m, d); };
auto margins = [](const ClassifierModel& m, const Dataset& d) { return core::compute_classifier_margins(m, d); };

std::vector<double> classifier_predict(const ClassifierState& self, Rows x, std::optional<SparseSets> sparse_sets) {
  return predict_rows(self, std::move(x), std::move(sparse_sets), classes);
}
std::vector<double> classifier_predict_arrays(const ClassifierState& self, NumpyF64Matrix x,
                                              std::optional<SparseColumns> sparse_offsets,
                                              std::optional<SparseColumns> sparse_ids) {
  return predict_arrays(self, x, sparse_offsets, sparse_ids, classes);
}
std::vector<std::vector<double>> classifier_predict_proba(const ClassifierState& self, Rows x,
                                                          std::optional<SparseSets> sparse_sets) {
  return predict_rows(self, std::move(x), std::move(sparse_sets), proba);
}
std::vector<std::vector<double>> classifier_predict_proba_arrays(const ClassifierState& self, NumpyF64Matrix x,
                                                                 std::optional<SparseColumns> sparse_offsets,
                                                                 std::optional<SparseColumns> sparse_ids) {
  return predict_arrays(self, x, sparse_offsets, sparse_ids, proba);
}
std::vector<std::vector<double>> classifier_decision_function(const ClassifierState& self, Rows x,
                                                              std::optional<SparseSets> sparse_sets) {
  return predict_rows(self, std::move(x), std::move(sparse_sets), margins);
}

// The weights file of the classifier is its model file.
void classifier_save_weights(const ClassifierState& self, std::filesystem::path path) {
  classifier_save(self, std::move(path));
}
ClassifierState classifier_load_weights(std::filesystem::path path) { return classifier_load(std::move(path)); }

std::string objective_of(const ClassifierState& s) { return s.objective; }
std::uint64_t class_count_of(const ClassifierState& s) { return s.class_count; }
std::vector<double> class_weights_of(const ClassifierState& s) { return s.class_weights; }
bool requires_sparse_sets_of(const ClassifierState& s) {
  return s.model && core::classifier_requires_sparse_sets(*s.model);
}
std::vector<double> class_values_of(const ClassifierState& s) {
  return s.model ? s.model->class_values : std::vector<double>{};
}

const Class<ClassifierState> classifier_class =
    Class<ClassifierState>("VantrelClassifier")
        .doc("VantrelClassifier(n_estimators=100, learning_rate=0.05, max_depth=4, min_samples_leaf=20, "
             "min_gain=1e-8, objective=\"auto\", class_count=2, class_weights=None, splitters=None, "
             "leaf_predictor=\"constant\", linear_leaf_features=None, l2_regularization=1.0, "
             "constant_l2_regularization=0.0, fuzzy=False, fuzzy_bandwidth=0.0, fuzzy_kernel=\"linear\", "
             "n_threads=None, graph_indptr=None, graph_indices=None, graph_weights=None, graph_smoothing=0.0, "
             "graph_smoothing_iterations=4, backend=\"cpu\")\n--\n\n")
        .constructor<&make_classifier>(
            {arg("n_estimators") = 100, arg("learning_rate") = 0.05, arg("max_depth") = 4,
             arg("min_samples_leaf") = 20, arg("min_gain") = 1e-8, arg("objective") = "auto",
             arg("class_count") = 2, arg("class_weights") = none, arg("splitters") = none,
             arg("leaf_predictor") = "constant", arg("linear_leaf_features") = none,
             arg("l2_regularization") = 1.0, arg("constant_l2_regularization") = 0.0, arg("fuzzy") = Flag{false},
             arg("fuzzy_bandwidth") = 0.0, arg("fuzzy_kernel") = "linear", arg("n_threads") = none,
             arg("graph_indptr") = none, arg("graph_indices") = none, arg("graph_weights") = none,
             arg("graph_smoothing") = 0.0, arg("graph_smoothing_iterations") = 4, arg("backend") = "cpu"})
        .method<&classifier_fit>(
            "fit", "fit($self, x, y, sample_weight=None, sparse_sets=None, feature_schema_json=None)\n--\n\n",
            {arg("x"), arg("y"), arg("sample_weight") = none, arg("sparse_sets") = none,
             arg("feature_schema_json") = none})
        .method<&classifier_fit_arrays>(
            "fit_arrays",
            "fit_arrays($self, x, y, sample_weight=None, sparse_offsets=None, sparse_ids=None, "
            "feature_schema_json=None)\n--\n\n",
            {arg("x"), arg("y"), arg("sample_weight") = none, arg("sparse_offsets") = none,
             arg("sparse_ids") = none, arg("feature_schema_json") = none})
        .method<&classifier_predict>("predict", "predict($self, x, sparse_sets=None)\n--\n\n",
                                     {arg("x"), arg("sparse_sets") = none})
        .method<&classifier_predict_arrays>(
            "predict_arrays", "predict_arrays($self, x, sparse_offsets=None, sparse_ids=None)\n--\n\n",
            {arg("x"), arg("sparse_offsets") = none, arg("sparse_ids") = none})
        .method<&classifier_predict_proba>("predict_proba", "predict_proba($self, x, sparse_sets=None)\n--\n\n",
                                           {arg("x"), arg("sparse_sets") = none})
        .method<&classifier_predict_proba_arrays>(
            "predict_proba_arrays", "predict_proba_arrays($self, x, sparse_offsets=None, sparse_ids=None)\n--\n\n",
            {arg("x"), arg("sparse_offsets") = none, arg("sparse_ids") = none})
        .method<&classifier_decision_function>("decision_function",
                                               "decision_function($self, x, sparse_sets=None)\n--\n\n",
                                               {arg("x"), arg("sparse_sets") = none})
        .method<&classifier_save>("save", "save($self, path)\n--\n\n", {arg("path")})
        .method<&classifier_save_weights>("save_weights", "save_weights($self, path)\n--\n\n", {arg("path")})
        .static_method<&classifier_load>("load", "load(path)\n--\n\n", {arg("path")})
        .static_method<&classifier_load_weights>("load_weights", "load_weights(path)\n--\n\n", {arg("path")})
        .getter<&backend_of<ClassifierState>>("backend")
        .getter<&selected_backend_of<ClassifierState>>("selected_backend")
        .getter<&n_estimators_of<ClassifierState>>("n_estimators")
        .getter<&learning_rate_of<ClassifierState>>("learning_rate")
        .getter<&max_depth_of<ClassifierState>>("max_depth")
        .getter<&min_samples_leaf_of<ClassifierState>>("min_samples_leaf")
        .getter<&min_gain_of<ClassifierState>>("min_gain")
        .getter<&objective_of>("objective")
        .getter<&class_count_of>("class_count")
        .getter<&class_weights_of>("class_weights")
        .getter<&graph_indptr_of<ClassifierState>>("graph_indptr")
        .getter<&graph_indices_of<ClassifierState>>("graph_indices")
        .getter<&graph_weights_of<ClassifierState>>("graph_weights")
        .getter<&graph_smoothing_of<ClassifierState>>("graph_smoothing")
        .getter<&graph_smoothing_iterations_of<ClassifierState>>("graph_smoothing_iterations")
        .getter<&splitters_of<ClassifierState>>("splitters")
        .getter<&feature_count_of<ClassifierState>>("feature_count")
        .getter<&requires_sparse_sets_of>("requires_sparse_sets")
        .getter<&class_values_of>("class_values")
        .getter<&feature_schema_json_of<ClassifierState>>("feature_schema_json")
        .getter<&metadata_json_of<ClassifierState>>("metadata_json")
        .getter<&training_config_json_of<ClassifierState>>("training_config_json")
        .getter<&training_history_json_of<ClassifierState>>("training_history_json");

}  // namespace

const ClassDef& vantrel_classifier = classifier_class;

}  // namespace vantrel::py::boosting

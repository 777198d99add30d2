// The VantrelRanker class: fitting, prediction, metrics, properties and method table.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/core/artifacts/artifacts.hpp>
#include <vantrel/core/booster/ranker.hpp>

#include "boosting/boosting.h"
#include "boosting/engine_errors.h"
#include "boosting/engine_job.h"
#include "boosting/inputs.h"
#include "boosting/json_getters.h"
#include "boosting/option_getters.h"
#include "boosting/options.h"
#include "boosting/ranker.h"
#include "boosting/restore_options.h"
#include "frame/binding.h"

namespace vantrel::py::boosting {
namespace {

using core::Dataset;
using core::RankerModel;

core::RankerConfig build_ranker_training_config(const RankerState& self) {
  core::RankerConfig config;
  write_tree_options(config, self);
  config.objective = parse_ranking_objective(self.objective);
  config.graph_leaf_smoothing = build_graph_leaf_smoothing_from_arguments(self.graph);
  return config;
}

void fit_dataset(RankerState& self, Dataset dataset, std::vector<double> y, std::vector<std::uint64_t> groups,
                 std::optional<std::vector<double>> sample_weight) {
  core::RankerConfig config = build_ranker_training_config(self);
  const std::string backend = self.backend;
  RankerModel model = pool_job(self.n_threads, [&] {
    core::Ranker ranker = core::build_ranker(std::move(config), backend);
    return core::fit_ranker(ranker, dataset, y, groups, weights_span(sample_weight));
  });
  self.model = std::move(model);
}

void ranker_fit(RankerState& self, Rows x, std::vector<double> y, std::vector<std::uint64_t> groups,
                std::optional<std::vector<double>> sample_weight, std::optional<SparseSets> sparse_sets,
                std::optional<std::string> feature_schema_json) {
  Dataset dataset = dataset_from_python_rows(std::move(x), std::move(sparse_sets), feature_schema_json);
  fit_dataset(self, std::move(dataset), std::move(y), std::move(groups), std::move(sample_weight));
}

void ranker_fit_arrays(RankerState& self, NumpyF64Matrix x, NumpyF64Vector y, std::vector<std::uint64_t> groups,
                       std::optional<NumpyF64Vector> sample_weight, std::optional<SparseColumns> sparse_offsets,
                       std::optional<SparseColumns> sparse_ids, std::optional<std::string> feature_schema_json) {
  Dataset dataset = dataset_from_numpy(x, sparse_offsets, sparse_ids, feature_schema_json, self.n_threads);
  std::vector<double> targets = numpy_vector_to_list(y);
  std::optional<std::vector<double>> weights = numpy_vector_to_list(sample_weight);
  fit_dataset(self, std::move(dataset), std::move(targets), std::move(groups), std::move(weights));
}

template <class Work>
auto run_job(const RankerState& self, Work&& work) {
  return pool_job(self.n_threads, work);
}

std::vector<double> scores(const RankerState& self, const Dataset& dataset) {
  const RankerModel& model = *self.model;
  return run_job(self, [&] { return core::predict_ranker_scores(model, dataset); });
}

// {"map", "mrr", "ndcg"}, in that order.
Ref metrics_dict(const RankerState& self, const Dataset& dataset, const std::vector<double>& y,
                 const std::vector<std::uint64_t>& groups) {
  const RankerModel& model = *self.model;
  core::RankingMetrics metrics = run_job(self, [&] { return core::compute_ranker_metrics(model, dataset, y, groups); });
  Ref dict = check(PyDict_New());
  const std::pair<const char*, double> entries[] = {{"map", metrics.map}, {"mrr", metrics.mrr}, {"ndcg", metrics.ndcg}};
  for (const auto& [key, value] : entries) {
    Ref number = check(PyFloat_FromDouble(value));
    check_status(PyDict_SetItemString(dict.get(), key, number.get()));
  }
  return dict;
}

std::vector<double> ranker_predict(const RankerState& self, Rows x, std::optional<SparseSets> sparse_sets) {
  fitted_ranker_model(self);
  Dataset dataset = dataset_from_python_rows(std::move(x), std::move(sparse_sets), std::nullopt);
  return scores(self, dataset);
}

std::vector<double> ranker_predict_arrays(const RankerState& self, NumpyF64Matrix x,
                                          std::optional<SparseColumns> sparse_offsets,
                                          std::optional<SparseColumns> sparse_ids) {
  fitted_ranker_model(self);
  Dataset dataset = dataset_from_numpy(x, sparse_offsets, sparse_ids, std::nullopt);
  return scores(self, dataset);
}

Ref ranker_metrics(const RankerState& self, Rows x, std::vector<double> y, std::vector<std::uint64_t> groups,
                   std::optional<SparseSets> sparse_sets) {
  fitted_ranker_model(self);
  Dataset dataset = dataset_from_python_rows(std::move(x), std::move(sparse_sets), std::nullopt);
  return metrics_dict(self, dataset, y, groups);
}

Ref ranker_metrics_arrays(const RankerState& self, NumpyF64Matrix x, NumpyF64Vector y,
                          std::vector<std::uint64_t> groups, std::optional<SparseColumns> sparse_offsets,
                          std::optional<SparseColumns> sparse_ids) {
  fitted_ranker_model(self);
  Dataset dataset = dataset_from_numpy(x, sparse_offsets, sparse_ids, std::nullopt);
  std::vector<double> targets = numpy_vector_to_list(y);
  return metrics_dict(self, dataset, targets, groups);
}

// The ranker's weights file is its model file.
void ranker_save_weights(const RankerState& self, std::filesystem::path path) { ranker_save(self, std::move(path)); }
RankerState ranker_load_weights(std::filesystem::path path) { return ranker_load(std::move(path)); }

std::string objective_of(const RankerState& s) { return s.objective; }
bool requires_sparse_sets_of(const RankerState& s) { return s.model && core::ranker_requires_sparse_sets(*s.model); }

const Class<RankerState> ranker_class =
    Class<RankerState>("VantrelRanker")
        .doc("VantrelRanker(n_estimators=100, learning_rate=0.05, max_depth=4, min_samples_leaf=20, "
             "min_gain=1e-8, objective=\"lambdarank\", splitters=None, leaf_predictor=\"constant\", "
             "linear_leaf_features=None, l2_regularization=1.0, constant_l2_regularization=0.0, fuzzy=False, "
             "fuzzy_bandwidth=0.0, fuzzy_kernel=\"linear\", n_threads=None, graph_indptr=None, "
             "graph_indices=None, graph_weights=None, graph_smoothing=0.0, graph_smoothing_iterations=4, "
             "backend=\"cpu\")\n--\n\n")
        .constructor<&make_ranker>(
            {arg("n_estimators") = 100, arg("learning_rate") = 0.05, arg("max_depth") = 4,
             arg("min_samples_leaf") = 20, arg("min_gain") = 1e-8, arg("objective") = "lambdarank",
             arg("splitters") = none, arg("leaf_predictor") = "constant", arg("linear_leaf_features") = none,
             arg("l2_regularization") = 1.0, arg("constant_l2_regularization") = 0.0, arg("fuzzy") = Flag{false},
             arg("fuzzy_bandwidth") = 0.0, arg("fuzzy_kernel") = "linear", arg("n_threads") = none,
             arg("graph_indptr") = none, arg("graph_indices") = none, arg("graph_weights") = none,
             arg("graph_smoothing") = 0.0, arg("graph_smoothing_iterations") = 4, arg("backend") = "cpu"})
        .method<&ranker_fit>(
            "fit", "fit($self, x, y, groups, sample_weight=None, sparse_sets=None, feature_schema_json=None)\n--\n\n",
            {arg("x"), arg("y"), arg("groups"), arg("sample_weight") = none, arg("sparse_sets") = none,
             arg("feature_schema_json") = none})
        .method<&ranker_fit_arrays>(
            "fit_arrays",
            "fit_arrays($self, x, y, groups, sample_weight=None, sparse_offsets=None, sparse_ids=None, "
            "feature_schema_json=None)\n--\n\n",
            {arg("x"), arg("y"), arg("groups"), arg("sample_weight") = none, arg("sparse_offsets") = none,
             arg("sparse_ids") = none, arg("feature_schema_json") = none})
        .method<&ranker_predict>("predict", "predict($self, x, sparse_sets=None)\n--\n\n",
                                 {arg("x"), arg("sparse_sets") = none})
        .method<&ranker_predict_arrays>(
            "predict_arrays", "predict_arrays($self, x, sparse_offsets=None, sparse_ids=None)\n--\n\n",
            {arg("x"), arg("sparse_offsets") = none, arg("sparse_ids") = none})
        .method<&ranker_metrics>("metrics", "metrics($self, x, y, groups, sparse_sets=None)\n--\n\n",
                                 {arg("x"), arg("y"), arg("groups"), arg("sparse_sets") = none})
        .method<&ranker_metrics_arrays>(
            "metrics_arrays", "metrics_arrays($self, x, y, groups, sparse_offsets=None, sparse_ids=None)\n--\n\n",
            {arg("x"), arg("y"), arg("groups"), arg("sparse_offsets") = none, arg("sparse_ids") = none})
        .method<&ranker_save>("save", "save($self, path)\n--\n\n", {arg("path")})
        .method<&ranker_save_weights>("save_weights", "save_weights($self, path)\n--\n\n", {arg("path")})
        .static_method<&ranker_load>("load", "load(path)\n--\n\n", {arg("path")})
        .static_method<&ranker_load_weights>("load_weights", "load_weights(path)\n--\n\n", {arg("path")})
        .getter<&backend_of<RankerState>>("backend")
        .getter<&selected_backend_of<RankerState>>("selected_backend")
        .getter<&n_estimators_of<RankerState>>("n_estimators")
        .getter<&learning_rate_of<RankerState>>("learning_rate")
        .getter<&max_depth_of<RankerState>>("max_depth")
        .getter<&min_samples_leaf_of<RankerState>>("min_samples_leaf")
        .getter<&min_gain_of<RankerState>>("min_gain")
        .getter<&objective_of>("objective")
        .getter<&graph_indptr_of<RankerState>>("graph_indptr")
        .getter<&graph_indices_of<RankerState>>("graph_indices")
        .getter<&graph_weights_of<RankerState>>("graph_weights")
        .getter<&graph_smoothing_of<RankerState>>("graph_smoothing")
        .getter<&graph_smoothing_iterations_of<RankerState>>("graph_smoothing_iterations")
        .getter<&splitters_of<RankerState>>("splitters")
        .getter<&feature_count_of<RankerState>>("feature_count")
        .getter<&requires_sparse_sets_of>("requires_sparse_sets")
        .getter<&feature_schema_json_of<RankerState>>("feature_schema_json")
        .getter<&metadata_json_of<RankerState>>("metadata_json")
        .getter<&training_config_json_of<RankerState>>("training_config_json")
        .getter<&training_history_json_of<RankerState>>("training_history_json");

}  // namespace

const ClassDef& vantrel_ranker = ranker_class;

}  // namespace vantrel::py::boosting

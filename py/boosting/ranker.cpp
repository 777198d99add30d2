// VantrelRanker: its options, fits, predictions, ranking metrics and files, and its class table.
#include "boosting/ranker.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/core/artifacts/artifacts.hpp>
#include <vantrel/core/artifacts/codecs.hpp>
#include <vantrel/core/booster/ranker.hpp>

#include "boosting/boosting.h"
#include "boosting/estimator.h"
#include "boosting/inputs.h"
#include "frame/frame.h"

namespace vantrel::py::boosting {
namespace ranker_binding {
namespace {

using core::Dataset;
using core::RankerModel;
using core::RankingObjective;

const Names<RankingObjective>& objective_names() {
  static const Names<RankingObjective> names(
      "ranking objective", "'pairwise_logit' or 'lambdarank'",
      {{"pairwise_logit", RankingObjective::PairwiseLogit},
       {"pairwise", RankingObjective::PairwiseLogit},
       {"lambdarank", RankingObjective::LambdaRank},
       {"lambda_rank", RankingObjective::LambdaRank}});
  return names;
}

const Options<RankerState>& ranker_options() {
  using S = RankerState;
  static const auto table = options<S>(
      embed<&S::tree>(ensemble_options()),
      option<&S::objective_name>("objective", "lambdarank").parse_into<&S::objective>(Stage::selections, objective_names()),
      embed<&S::tree>(split_options()), n_threads_option<S>(), embed<&S::graph>(graph_options()),
      backend_option<S>());
  return table;
}

// A loaded model with the options derived from it.
RankerState ranker_from_model(RankerModel model) {
  RankerState s;
  const core::RankerTrainingConfigMetadata* config = model.training_config ? &*model.training_config : nullptr;
  s.tree = tree_options_of(config);
  s.tree.values.n_estimators = model.trees.size();
  s.tree.values.learning_rate = model.learning_rate;
  s.objective = config ? config->objective : model.objective;
  s.objective_name = objective_names().name(s.objective);
  if (config) {
    s.backend = config->backend ? config->backend->selected : "cpu";
    s.graph = graph_options_of(config->graph_leaf_smoothing);
  }
  s.model = std::move(model);
  return s;
}

// ---- fitting ----

void fit_dataset(RankerState& self, Dataset dataset, std::vector<double> y, std::vector<std::uint64_t> groups,
                 std::optional<std::vector<double>> sample_weight) {
  check_splitters_for_fit(self.tree);
  core::RankerConfig config;
  config.tree_options() = self.tree.values;
  config.objective = self.objective;
  config.graph_leaf_smoothing = build_graph_leaf_smoothing_from_arguments(self.graph);
  const std::string backend = self.backend;
  RankerModel model = pool_job(self.n_threads, [&] {
    core::Ranker ranker = core::build_ranker(std::move(config), backend);
    return core::fit_ranker(ranker, dataset, y, groups, weights_span(sample_weight));
  });
  self.model = std::move(model);
}

void fit(RankerState& self, Rows x, std::vector<double> y, std::vector<std::uint64_t> groups,
         std::optional<std::vector<double>> sample_weight, std::optional<SparseSets> sparse_sets,
         std::optional<std::string> feature_schema_json) {
  Dataset dataset = dataset_from_python_rows(std::move(x), std::move(sparse_sets), feature_schema_json);
  fit_dataset(self, std::move(dataset), std::move(y), std::move(groups), std::move(sample_weight));
}

void fit_arrays(RankerState& self, NumpyF64Matrix x, NumpyF64Vector y, std::vector<std::uint64_t> groups,
                std::optional<NumpyF64Vector> sample_weight, std::optional<SparseColumns> sparse_offsets,
                std::optional<SparseColumns> sparse_ids, std::optional<std::string> feature_schema_json) {
  // The fit reads the matrix in place; the view holds it until the fit is done.
  MatrixView view(x);
  Dataset dataset = dataset_reading_numpy(view, sparse_offsets, sparse_ids, feature_schema_json, self.n_threads);
  std::vector<double> targets = copied(y);
  std::optional<std::vector<double>> weights = copied(sample_weight);
  fit_dataset(self, std::move(dataset), std::move(targets), std::move(groups), std::move(weights));
}

// ---- prediction and metrics ----

const RankerModel& fitted_model(const RankerState& self) {
  return fitted_or_raise(self.model, "VantrelRanker is not fitted");
}

std::vector<double> scores(const RankerState& self, const Dataset& dataset) {
  const RankerModel& model = *self.model;
  return pool_job(self.n_threads, [&] { return core::predict_ranker_scores(model, dataset); });
}

// {"map", "mrr", "ndcg"}, in that order.
Ref metrics_dict(const RankerState& self, const Dataset& dataset, const std::vector<double>& y,
                 const std::vector<std::uint64_t>& groups) {
  const RankerModel& model = *self.model;
  core::RankingMetrics metrics =
      pool_job(self.n_threads, [&] { return core::compute_ranker_metrics(model, dataset, y, groups); });
  Ref dict = check(PyDict_New());
  const std::pair<const char*, double> entries[] = {{"map", metrics.map}, {"mrr", metrics.mrr}, {"ndcg", metrics.ndcg}};
  for (const auto& [key, value] : entries) {
    Ref number = check(PyFloat_FromDouble(value));
    check_status(PyDict_SetItemString(dict.get(), key, number.get()));
  }
  return dict;
}

std::vector<double> predict(const RankerState& self, Rows x, std::optional<SparseSets> sparse_sets) {
  fitted_model(self);
  Dataset dataset = dataset_from_python_rows(std::move(x), std::move(sparse_sets), std::nullopt);
  return scores(self, dataset);
}

std::vector<double> predict_arrays(const RankerState& self, NumpyF64Matrix x,
                                   std::optional<SparseColumns> sparse_offsets, std::optional<SparseColumns> sparse_ids) {
  fitted_model(self);
  // The matrix is read in place; the view holds it until the scores are done.
  MatrixView view(x);
  Dataset dataset = dataset_reading_numpy(view, sparse_offsets, sparse_ids, std::nullopt, self.n_threads);
  return scores(self, dataset);
}

Ref metrics(const RankerState& self, Rows x, std::vector<double> y, std::vector<std::uint64_t> groups,
            std::optional<SparseSets> sparse_sets) {
  fitted_model(self);
  Dataset dataset = dataset_from_python_rows(std::move(x), std::move(sparse_sets), std::nullopt);
  return metrics_dict(self, dataset, y, groups);
}

Ref metrics_arrays(const RankerState& self, NumpyF64Matrix x, NumpyF64Vector y, std::vector<std::uint64_t> groups,
                   std::optional<SparseColumns> sparse_offsets, std::optional<SparseColumns> sparse_ids) {
  fitted_model(self);
  Dataset dataset = dataset_from_numpy(x, sparse_offsets, sparse_ids, std::nullopt);
  std::vector<double> targets = copied(y);
  return metrics_dict(self, dataset, targets, groups);
}

// ---- files (the ranker's weights file is its model file) ----

void save(const RankerState& self, std::filesystem::path path) {
  const RankerModel& model = fitted_model(self);
  file_job([&] { core::write_ranker_model_file(model, path.string()); });
}
void save_weights(const RankerState& self, std::filesystem::path path) { save(self, std::move(path)); }

RankerState load(std::filesystem::path path) {
  return ranker_from_model(file_job([&] { return core::load_ranker_model_file(path.string()); }));
}
RankerState load_weights(std::filesystem::path path) { return load(std::move(path)); }

bool requires_sparse_sets(const RankerState& s) { return s.model && core::ranker_requires_sparse_sets(*s.model); }

using S = RankerState;
const Class<S> ranker_class =
    Class<S>("VantrelRanker")
        .constructor(ranker_options())
        .method<&fit>("fit", {arg("x"), arg("y"), arg("groups"), arg("sample_weight") = none, arg("sparse_sets") = none,
                              arg("feature_schema_json") = none})
        .method<&fit_arrays>("fit_arrays", {arg("x"), arg("y"), arg("groups"), arg("sample_weight") = none,
                                            arg("sparse_offsets") = none, arg("sparse_ids") = none,
                                            arg("feature_schema_json") = none})
        .method<&predict>("predict", rows_input())
        .method<&predict_arrays>("predict_arrays", arrays_input())
        .method<&metrics>("metrics", {arg("x"), arg("y"), arg("groups"), arg("sparse_sets") = none})
        .method<&metrics_arrays>("metrics_arrays", {arg("x"), arg("y"), arg("groups"), arg("sparse_offsets") = none,
                                                    arg("sparse_ids") = none})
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
        .option("graph_indptr")
        .option("graph_indices")
        .option("graph_weights")
        .option("graph_smoothing")
        .option("graph_smoothing_iterations")
        .option("splitters")
        .getter<&S::model, &RankerModel::feature_count>("feature_count")
        .getter<&requires_sparse_sets>("requires_sparse_sets")
        .json_getter<&S::model, &RankerModel::feature_schema>("feature_schema_json")
        .json_getter<&S::model, &RankerModel::metadata>("metadata_json")
        .json_getter<&S::model, &RankerModel::training_config>("training_config_json")
        .json_getter<&S::model, &RankerModel::training_history>("training_history_json");

}  // namespace
}  // namespace ranker_binding

const ClassDef& vantrel_ranker = ranker_binding::ranker_class;

}  // namespace vantrel::py::boosting

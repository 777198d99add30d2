// VantrelRegressor: its options, fits, predictions, explanations and files, and its class table.
#include "boosting/regressor.h"

#include <cmath>
#include <filesystem>
#include <span>
#include <string>
#include <utility>

#include <vantrel/core/artifacts/artifacts.hpp>
#include <vantrel/core/artifacts/codecs.hpp>
#include <vantrel/core/booster/fit.hpp>
#include <vantrel/core/booster/predict.hpp>
#include <vantrel/core/booster/predict_arrays.hpp>
#include <vantrel/core/explain/contributions.hpp>
#include <vantrel/core/explain/tree_shap_json.hpp>
#include <vantrel/json/codec.hpp>

#include "boosting/boosting.h"
#include "boosting/estimator.h"
#include "boosting/inputs.h"
#include "frame/frame.h"

namespace vantrel::py::boosting {

void RegressorState::set_model(std::optional<core::Model> new_model) {
  std::optional<core::FlatModel> compiled;
  if (new_model) compiled = core::compile_flat_trees(*new_model);
  model = std::move(new_model);
  flat_trees = std::move(compiled);
}

namespace regressor_binding {
namespace {

using core::Dataset;
using core::LossKind;
using core::Model;

// ---- the loss ----

const Names<LossKind>& loss_names() {
  static const Names<LossKind> names(
      "loss", "'l2', 'l1', 'huber', 'log_l2', or 'quantile'",
      {{"l2", LossKind::L2}, {"squared_error", LossKind::L2}, {"l1", LossKind::L1}, {"mae", LossKind::L1},
       {"lad", LossKind::L1}, {"absolute_error", LossKind::L1}, {"least_absolute_deviation", LossKind::L1},
       {"huber", LossKind::Huber}, {"log_l2", LossKind::LogL2}, {"log", LossKind::LogL2},
       {"log_squared_error", LossKind::LogL2}, {"quantile", LossKind::Quantile}, {"pinball", LossKind::Quantile}});
  return names;
}

// The loss of `kind` with its parameter, which must be in range for that loss.
core::LossConfig loss_of(LossKind kind, const RegressorState& s) {
  switch (kind) {
    case LossKind::L2: return core::LossConfig::l2();
    case LossKind::L1: return core::LossConfig::l1();
    case LossKind::Huber:
      if (!positive_finite(s.huber_delta)) throw value_error_from_literal("huber_delta must be positive and finite");
      return core::LossConfig::huber(s.huber_delta);
    case LossKind::LogL2:
      if (!positive_finite(s.log_offset)) throw value_error_from_literal("log_offset must be positive and finite");
      if (!(std::abs(s.log_offset - 1.0) <= 1e-12)) {
        throw value_error_from_literal("log_l2 currently supports log_offset=1.0");
      }
      return core::LossConfig::log_l2(s.log_offset);
    case LossKind::Quantile:
      if (!open_unit(s.quantile_alpha)) throw value_error_from_literal("quantile_alpha must be finite and in (0, 1)");
      return core::LossConfig::quantile(s.quantile_alpha);
  }
  return core::LossConfig::l2();
}

void parse_loss(RegressorState& s) { s.loss = loss_of(loss_names().parse(s.loss_name), s); }

const Options<RegressorState>& regressor_options() {
  using S = RegressorState;
  static const auto table = options<S>(
      embed<&S::tree>(ensemble_options()), option<&S::loss_name>("loss", "l2").check(Stage::selections, parse_loss),
      option<&S::quantile_alpha>("quantile_alpha", 0.5)
          .require(Stage::ranges, open_unit, "quantile_alpha must be finite and in (0, 1)"),
      option<&S::huber_delta>("huber_delta", 1.0)
          .require(Stage::ranges, positive_finite, "huber_delta must be positive and finite"),
      option<&S::log_offset>("log_offset", 1.0)
          .require(Stage::ranges, positive_finite, "log_offset must be positive and finite"),
      embed<&S::tree>(split_options()), n_threads_option<S>(), monotonic_constraints_option<S>(),
      embed<&S::graph>(graph_options()), backend_option<S>());
  return table;
}

// A loaded model with the options derived from it.
RegressorState regressor_from_model(Model model) {
  RegressorState s;
  const core::TrainingConfigMetadata* config = model.training_config ? &*model.training_config : nullptr;
  s.tree = tree_options_of(config);
  s.tree.values.n_estimators = model.trees.size();
  s.tree.values.learning_rate = model.learning_rate;
  if (config) {
    s.backend = config->backend ? config->backend->selected : "cpu";
    s.graph = graph_options_of(config->graph_leaf_smoothing);
    s.loss = config->loss;
    s.loss_name = loss_names().name(config->loss.kind());
    switch (config->loss.kind()) {
      case LossKind::Quantile: s.quantile_alpha = config->loss.quantile_alpha(); break;
      case LossKind::Huber: s.huber_delta = config->loss.huber_delta(); break;
      case LossKind::LogL2: s.log_offset = config->loss.log_l2_offset(); break;
      default: break;
    }
    s.monotonic_constraints = config->monotonic_constraints;
  }
  s.set_model(std::move(model));
  return s;
}

// ---- fitting ----

// The engine's configuration: the parsed options, refused where a model file edited by hand left
// what no constructor accepts, and the row graph built for this fit.
core::TrainingConfig training_config(const RegressorState& s) {
  check_splitters_for_fit(s.tree);
  loss_of(s.loss.kind(), s);
  core::TrainingConfig config;
  config.tree_options() = s.tree.values;
  config.loss = s.loss;
  config.monotonic_constraints = s.monotonic_constraints;
  config.graph_leaf_smoothing = regressor_graph_leaf_smoothing(s.graph);
  return config;
}

// The booster is built inside the pool (an unknown backend fails there), then fitted. The previous
// model is replaced only when the job succeeds.
void fit_dataset(RegressorState& self, Dataset dataset, std::vector<double> y,
                 std::optional<std::vector<double>> sample_weight) {
  core::TrainingConfig config = training_config(self);
  const std::string backend = self.backend;
  Model model = pool_job(self.n_threads, [&] {
    core::BoostedRegressor booster = core::build_regressor(std::move(config), backend);
    return core::fit_regressor(booster, dataset, y, weights_span(sample_weight));
  });
  self.set_model(std::move(model));
}

void fit(RegressorState& self, Rows x, std::vector<double> y, std::optional<std::vector<double>> sample_weight,
         std::optional<SparseSets> sparse_sets, std::optional<std::string> feature_schema_json) {
  Dataset dataset = dataset_from_python_rows(std::move(x), std::move(sparse_sets), feature_schema_json);
  fit_dataset(self, std::move(dataset), std::move(y), std::move(sample_weight));
}

void fit_mixed(RegressorState& self, Rows x, std::vector<double> y, SparseSets sparse_sets,
               std::optional<std::string> feature_schema_json, std::optional<std::vector<double>> sample_weight) {
  fit(self, std::move(x), std::move(y), std::move(sample_weight), std::move(sparse_sets), std::move(feature_schema_json));
}

void fit_arrays(RegressorState& self, NumpyF64Matrix x, NumpyF64Vector y, std::optional<NumpyF64Vector> sample_weight,
                std::optional<SparseColumns> sparse_offsets, std::optional<SparseColumns> sparse_ids,
                std::optional<std::string> feature_schema_json) {
  // The fit reads the matrix in place; the view holds it until the fit is done.
  MatrixView view(x);
  Dataset dataset = dataset_reading_numpy(view, sparse_offsets, sparse_ids, feature_schema_json, self.n_threads);
  std::vector<double> targets = copied(y);
  std::optional<std::vector<double>> weights = copied(sample_weight);
  fit_dataset(self, std::move(dataset), std::move(targets), std::move(weights));
}

// ---- prediction and explanation ----

const Model& fitted_model(const RegressorState& self) {
  return fitted_or_raise(self.model, "VantrelRegressor is not fitted");
}

template <class Work>
auto predict_rows(const RegressorState& self, Rows x, std::optional<SparseSets> sparse_sets, Work&& work) {
  const Model& model = fitted_model(self);
  Dataset dataset = dataset_from_python_rows(std::move(x), std::move(sparse_sets), std::nullopt);
  check_feature_count(model.feature_count, dataset.cols());
  return pool_job(self.n_threads, [&] { return work(model, dataset); });
}

std::vector<double> predict(const RegressorState& self, Rows x, std::optional<SparseSets> sparse_sets) {
  return predict_rows(self, std::move(x), std::move(sparse_sets), &core::predict_regressor);
}

std::vector<double> predict_mixed(const RegressorState& self, Rows x, SparseSets sparse_sets) {
  return predict(self, std::move(x), std::move(sparse_sets));
}

std::vector<std::vector<double>> predict_additive(const RegressorState& self, Rows x,
                                                  std::optional<SparseSets> sparse_sets) {
  return predict_rows(self, std::move(x), std::move(sparse_sets), &core::predict_regressor_additive);
}

// The matrix and the sparse-set arrays are read in place for the whole job.
template <class Work>
auto predict_in_place(const RegressorState& self, const NumpyF64Matrix& x, const std::optional<SparseColumns>& offsets,
                      const std::optional<SparseColumns>& ids, Work&& work) {
  const Model& model = fitted_model(self);
  MatrixView view(x);
  const SparseArrayViews sparse = sparse_array_views(offsets, ids);
  core::PredictionArrays input;
  input.rows = view.rows();
  input.cols = view.cols();
  input.values = view.values();
  input.sparse_offsets = sparse.offsets;
  input.sparse_ids = sparse.ids;
  return pool_job(self.n_threads, [&] { return work(model, input); });
}

Ref predict_arrays(const RegressorState& self, NumpyF64Matrix x, std::optional<SparseColumns> sparse_offsets,
                   std::optional<SparseColumns> sparse_ids) {
  std::vector<double> predictions =
      predict_in_place(self, x, sparse_offsets, sparse_ids, [&](const Model& model, const core::PredictionArrays& input) {
        if (self.flat_trees && !core::model_requires_sparse_sets(model)) {
          core::check_prediction_matrix(model, input.rows, input.cols, input.values);
          return core::predict_flat_arrays(*self.flat_trees, input);
        }
        return core::predict_regressor_arrays(model, input);
      });
  return numpy_f64_vector(std::move(predictions));
}

std::vector<std::vector<double>> predict_additive_arrays(const RegressorState& self, NumpyF64Matrix x,
                                                         std::optional<SparseColumns> sparse_offsets,
                                                         std::optional<SparseColumns> sparse_ids) {
  return predict_in_place(self, x, sparse_offsets, sparse_ids, &core::predict_regressor_additive_arrays);
}

std::vector<std::vector<double>> predict_feature_contributions_arrays(const RegressorState& self, NumpyF64Matrix x) {
  return predict_in_place(self, x, std::nullopt, std::nullopt, [](const Model& model, const core::PredictionArrays& in) {
    return core::predict_feature_contributions_arrays(model, in.rows, in.cols, in.values);
  });
}

double feature_contribution_base_value(const RegressorState& self) {
  return core::feature_contribution_base(fitted_model(self));
}

std::string tree_shap_ensemble_json(const RegressorState& self) {
  return json::to_string(core::tree_shap_ensemble_json_impl(fitted_model(self)));
}

// ---- files ----

void save(const RegressorState& self, std::filesystem::path path) {
  const Model& model = fitted_model(self);
  file_job([&] { core::write_model_file(model, path.string()); });
}

void save_weights(const RegressorState& self, std::filesystem::path path) {
  const Model& model = fitted_model(self);
  file_job([&] { core::save_regressor_weights_file(model, path.string()); });
}

RegressorState load(std::filesystem::path path) {
  return regressor_from_model(file_job([&] { return core::load_regressor_model_file(path.string()); }));
}

RegressorState load_weights(std::filesystem::path path) {
  return regressor_from_model(file_job([&] { return core::read_regressor_weights_file(path.string()); }));
}

bool requires_sparse_sets(const RegressorState& s) { return s.model && core::model_requires_sparse_sets(*s.model); }

using S = RegressorState;
const Class<S> regressor_class =
    Class<S>("VantrelRegressor")
        .constructor(regressor_options())
        .method<&fit>("fit", {arg("x"), arg("y"), arg("sample_weight") = none, arg("sparse_sets") = none,
                              arg("feature_schema_json") = none})
        .method<&fit_arrays>("fit_arrays", {arg("x"), arg("y"), arg("sample_weight") = none, arg("sparse_offsets") = none,
                                            arg("sparse_ids") = none, arg("feature_schema_json") = none})
        .method<&fit_mixed>("fit_mixed", {arg("x"), arg("y"), arg("sparse_sets"), arg("feature_schema_json") = none,
                                          arg("sample_weight") = none})
        .method<&predict>("predict", rows_input())
        .method<&predict_arrays>("predict_arrays", arrays_input())
        .method<&predict_mixed>("predict_mixed", {arg("x"), arg("sparse_sets")})
        .method<&predict_additive>("predict_additive", rows_input())
        .method<&predict_additive_arrays>("predict_additive_arrays", arrays_input())
        .method<&predict_feature_contributions_arrays>(
            "predict_feature_contributions_arrays", {arg("x")},
            "Return exact path-dependent TreeSHAP values followed by the base value.")
        .method<&feature_contribution_base_value>("feature_contribution_base_value")
        .method<&tree_shap_ensemble_json>("tree_shap_ensemble_json", {},
                                          "Serialize the exact axis-tree ensemble accepted by SHAP's TreeExplainer.")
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
        .option("splitters")
        .option("loss")
        .option("quantile_alpha")
        .option("huber_delta")
        .option("log_offset")
        .option("leaf_predictor")
        .option("linear_leaf_features")
        .option("l2_regularization")
        .option("constant_l2_regularization")
        .option("fuzzy")
        .option("fuzzy_bandwidth")
        .option("fuzzy_kernel")
        .option("n_threads")
        .option("monotonic_constraints")
        .option("graph_indptr")
        .option("graph_indices")
        .option("graph_weights")
        .option("graph_smoothing")
        .option("graph_smoothing_iterations")
        .getter<&is_fitted<S>>("is_fitted")
        .getter<&S::model, &Model::feature_count>("feature_count")
        .getter<&requires_sparse_sets>("requires_sparse_sets")
        .json_getter<&S::model, &Model::feature_schema>("feature_schema_json")
        .json_getter<&S::model, &Model::metadata>("metadata_json")
        .json_getter<&S::model, &Model::training_config>("training_config_json")
        .json_getter<&S::model, &Model::training_history>("training_history_json");

}  // namespace
}  // namespace regressor_binding

const ClassDef& vantrel_regressor = regressor_binding::regressor_class;

}  // namespace vantrel::py::boosting

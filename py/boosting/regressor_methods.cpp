#include "boosting/regressor_methods.h"

#include <span>
#include <string>
#include <utility>

#include <vantrel/core/artifacts/artifacts.hpp>
#include <vantrel/core/booster/fit.hpp>
#include <vantrel/core/booster/predict.hpp>
#include <vantrel/core/booster/predict_arrays.hpp>
#include <vantrel/core/explain/contributions.hpp>
#include <vantrel/core/explain/tree_shap_json.hpp>
#include <vantrel/json/codec.hpp>

#include "boosting/engine_errors.h"
#include "boosting/engine_job.h"
#include "boosting/options.h"
#include "frame/handle.h"
#include "frame/numpy.h"

namespace vantrel::py::boosting {
namespace {

using core::Dataset;
using core::Model;

// The fit job: the booster is built inside the pool (an unknown backend fails there), then fitted.
// The previous model is replaced only when the job succeeds.
void fit_dataset(RegressorState& self, Dataset dataset, std::vector<double> y,
                 std::optional<std::vector<double>> sample_weight) {
  core::TrainingConfig config = build_regressor_training_config(self);
  const std::string backend = self.backend;
  Model model = pool_job(self.n_threads, [&] {
    core::BoostedRegressor booster = core::build_regressor(std::move(config), backend);
    return core::fit_regressor(booster, dataset, y, weights_span(sample_weight));
  });
  self.set_model(std::move(model));
}

template <class Work>
auto predict_rows(const RegressorState& self, Rows x, std::optional<SparseSets> sparse_sets, Work&& work) {
  const Model& model = fitted_regressor_model(self);
  Dataset dataset = dataset_from_python_rows(std::move(x), std::move(sparse_sets), std::nullopt);
  check_feature_count(model.feature_count, dataset.cols());
  return pool_job(self.n_threads, [&] { return work(model, dataset); });
}

core::PredictionArrays prediction_arrays(const MatrixView& view, const SparseArrayViews& sparse) {
  core::PredictionArrays input;
  input.rows = view.rows();
  input.cols = view.cols();
  input.values = view.values();
  input.sparse_offsets = sparse.offsets;
  input.sparse_ids = sparse.ids;
  return input;
}

}  // namespace

const Model& fitted_regressor_model(const RegressorState& self) {
  return fitted_or_raise(self.model, "VantrelRegressor is not fitted");
}

void regressor_fit(RegressorState& self, Rows x, std::vector<double> y,
                   std::optional<std::vector<double>> sample_weight,
                   std::optional<SparseSets> sparse_sets, std::optional<std::string> feature_schema_json) {
  Dataset dataset = dataset_from_python_rows(std::move(x), std::move(sparse_sets), feature_schema_json);
  fit_dataset(self, std::move(dataset), std::move(y), std::move(sample_weight));
}

void regressor_fit_mixed(RegressorState& self, Rows x, std::vector<double> y, SparseSets sparse_sets,
                         std::optional<std::string> feature_schema_json,
                         std::optional<std::vector<double>> sample_weight) {
  regressor_fit(self, std::move(x), std::move(y), std::move(sample_weight), std::move(sparse_sets),
                std::move(feature_schema_json));
}

void regressor_fit_arrays(RegressorState& self, NumpyF64Matrix x, NumpyF64Vector y,
                          std::optional<NumpyF64Vector> sample_weight,
                          std::optional<SparseColumns> sparse_offsets,
                          std::optional<SparseColumns> sparse_ids,
                          std::optional<std::string> feature_schema_json) {
  Dataset dataset = dataset_from_numpy(x, sparse_offsets, sparse_ids, feature_schema_json, self.n_threads);
  std::vector<double> targets = numpy_vector_to_list(y);
  std::optional<std::vector<double>> weights = numpy_vector_to_list(sample_weight);
  fit_dataset(self, std::move(dataset), std::move(targets), std::move(weights));
}

std::vector<double> regressor_predict(const RegressorState& self, Rows x,
                                      std::optional<SparseSets> sparse_sets) {
  return predict_rows(self, std::move(x), std::move(sparse_sets),
                      [](const Model& model, const Dataset& dataset) { return core::predict_regressor(model, dataset); });
}

std::vector<double> regressor_predict_mixed(const RegressorState& self, Rows x, SparseSets sparse_sets) {
  return regressor_predict(self, std::move(x), std::move(sparse_sets));
}

std::vector<std::vector<double>> regressor_predict_additive(const RegressorState& self, Rows x,
                                                            std::optional<SparseSets> sparse_sets) {
  return predict_rows(self, std::move(x), std::move(sparse_sets), [](const Model& model, const Dataset& dataset) {
    return core::predict_regressor_additive(model, dataset);
  });
}

Ref regressor_predict_arrays(const RegressorState& self, NumpyF64Matrix x,
                             std::optional<SparseColumns> sparse_offsets,
                             std::optional<SparseColumns> sparse_ids) {
  const Model& model = fitted_regressor_model(self);
  MatrixView view(x);
  const SparseArrayViews sparse = sparse_array_views(sparse_offsets, sparse_ids);
  const core::PredictionArrays input = prediction_arrays(view, sparse);
  std::vector<double> predictions = pool_job(self.n_threads, [&] {
    if (self.flat_trees && !core::model_requires_sparse_sets(model)) {
      core::check_prediction_matrix(model, input.rows, input.cols, input.values);
      return core::predict_flat_arrays(*self.flat_trees, input);
    }
    return core::predict_regressor_arrays(model, input);
  });
  return numpy_f64_vector(std::move(predictions));
}

std::vector<std::vector<double>> regressor_predict_additive_arrays(
    const RegressorState& self, NumpyF64Matrix x, std::optional<SparseColumns> sparse_offsets,
    std::optional<SparseColumns> sparse_ids) {
  const Model& model = fitted_regressor_model(self);
  MatrixView view(x);
  const SparseArrayViews sparse = sparse_array_views(sparse_offsets, sparse_ids);
  const core::PredictionArrays input = prediction_arrays(view, sparse);
  return pool_job(self.n_threads, [&] { return core::predict_regressor_additive_arrays(model, input); });
}

std::vector<std::vector<double>> regressor_predict_feature_contributions_arrays(const RegressorState& self,
                                                                               NumpyF64Matrix x) {
  const Model& model = fitted_regressor_model(self);
  MatrixView view(x);
  const std::size_t rows = view.rows();
  const std::size_t cols = view.cols();
  const std::span<const double> values = view.values();
  return pool_job(self.n_threads,
                  [&] { return core::predict_feature_contributions_arrays(model, rows, cols, values); });
}

double regressor_feature_contribution_base_value(const RegressorState& self) {
  const Model& model = fitted_regressor_model(self);
  return engine_call([&] { return core::feature_contribution_base(model); });
}

std::string regressor_tree_shap_ensemble_json(const RegressorState& self) {
  const Model& model = fitted_regressor_model(self);
  return engine_call([&] { return json::to_string(core::tree_shap_ensemble_json_impl(model)); });
}

void regressor_save(const RegressorState& self, std::filesystem::path path) {
  const Model& model = fitted_regressor_model(self);
  file_job([&] { core::write_model_file(model, path.string()); });
}

void regressor_save_weights(const RegressorState& self, std::filesystem::path path) {
  const Model& model = fitted_regressor_model(self);
  file_job([&] { core::save_regressor_weights_file(model, path.string()); });
}

RegressorState regressor_load(std::filesystem::path path) {
  Model model = file_job([&] { return core::load_regressor_model_file(path.string()); });
  return regressor_from_model(std::move(model));
}

RegressorState regressor_load_weights(std::filesystem::path path) {
  Model model = file_job([&] { return core::read_regressor_weights_file(path.string()); });
  return regressor_from_model(std::move(model));
}

}  // namespace vantrel::py::boosting

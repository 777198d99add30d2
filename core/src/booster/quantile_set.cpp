#include "vantrel/core/booster/quantile_set.hpp"

#include <cmath>
#include <cstdio>
#include <exception>

#include <tbb/parallel_for.h>

#include "booster/classifier_accelerator.hpp"
#include "vantrel/core/booster/backend.hpp"
#include "vantrel/core/booster/fit.hpp"
#include "vantrel/core/booster/predict.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/core/metrics/interval_scores.hpp"

namespace vantrel::core {

namespace {

void require_models(const QuantileRegressorSet& set) {
  if (set.models.empty()) throw_invalid_input("quantile regressor set must contain at least one model");
}

std::vector<QuantilePredictionRow> rows_from_predictions(const QuantileRegressorSet& set,
                                                         const std::vector<std::vector<double>>& per_model,
                                                         std::size_t rows) {
  std::vector<QuantilePredictionRow> out;
  out.reserve(rows);
  std::vector<double> values(per_model.size());
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t m = 0; m < per_model.size(); ++m) values[m] = per_model[m][i];
    out.push_back(quantile_prediction_row(set.quantiles, values));
  }
  return out;
}

}  // namespace

std::string quantile_target_name(double level) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "quantile_%.3f", level);
  return buffer;
}

QuantilePredictionRow quantile_prediction_row(std::span<const double> quantiles, std::vector<double> values) {
  for (const double v : values) {
    if (!std::isfinite(v)) throw_invalid_input("values must contain only finite values");
  }
  if (values.empty()) throw_invalid_input("values must contain at least one quantile prediction");
  validate_quantile_levels(quantiles);
  if (quantiles.size() != values.size()) throw_invalid_input("quantiles and values must have the same length");
  for (std::size_t k = 1; k < values.size(); ++k) values[k] = std::max(values[k], values[k - 1]);
  return {{quantiles.begin(), quantiles.end()}, std::move(values)};
}

QuantileRegressorSet fit_quantile_set(const Dataset& dataset, std::span<const double> y,
                                      std::optional<std::span<const double>> sample_weight, TrainingConfig config,
                                      std::vector<double> quantiles, std::optional<std::string_view> backend_name) {
  validate_quantile_levels(quantiles);
  if (dataset.rows() != y.size()) throw_invalid_input("X row count must match y length");
  for (const double t : y) {
    if (!std::isfinite(t)) throw_invalid_input("targets must be finite");
  }
  const BackendSelection selection = core::select_backend_for_operation(backend_name, accel::AcceleratorOperation::Dense);
  const std::size_t levels = quantiles.size();
  std::vector<Model> models(levels);
  auto fit_level = [&](std::size_t i) {
    TrainingConfig level_config = config;
    level_config.loss = LossConfig::quantile(quantiles[i]);
    const BoostedRegressor regressor = build_regressor(std::move(level_config), selection.selected);
    models[i] = fit_regressor(regressor, dataset, y, sample_weight);
    models[i].target_name = quantile_target_name(quantiles[i]);
  };
  if (selection.selected == "cpu") {
    // Levels fit side by side; a failure is reported for the lowest failing level whatever the timing.
    std::vector<std::exception_ptr> failures(levels);
    tbb::parallel_for(std::size_t{0}, levels, [&](std::size_t i) {
      try {
        fit_level(i);
      } catch (...) {
        failures[i] = std::current_exception();
      }
    });
    for (const auto& failure : failures) {
      if (failure) std::rethrow_exception(failure);
    }
  } else {
    for (std::size_t i = 0; i < levels; ++i) fit_level(i);
  }
  return {std::move(quantiles), std::move(models), selection};
}

std::vector<QuantilePredictionRow> predict_quantile_set_cpu(const QuantileRegressorSet& set, const Dataset& dataset) {
  require_models(set);
  std::vector<std::vector<double>> per_model;
  per_model.reserve(set.models.size());
  for (const Model& model : set.models) per_model.push_back(predict_regressor_with_backend(model, dataset, "cpu"));
  return rows_from_predictions(set, per_model, dataset.rows());
}

std::vector<QuantilePredictionRow> predict_quantile_set(const QuantileRegressorSet& set, const Dataset& dataset) {
  if (!set.backend) return predict_quantile_set_cpu(set, dataset);
  require_models(set);
  const std::size_t m = set.models.size();
  std::size_t width = 0;
  bool transformed = false;
  for (const Model& model : set.models) {
    width += model.trees.size() + 1;
    transformed = transformed || model.prediction_transform == PredictionTransform::Expm1;
  }
  const std::size_t rows = dataset.rows();
  const bool large = static_cast<unsigned __int128>(rows) * width * m > 16383;
  if (set.backend->selected == "cpu" || transformed || !large) return predict_quantile_set_cpu(set, dataset);
  return predict_quantile_set_dense(set, dataset, *set.backend);
}

std::vector<QuantilePredictionRow> predict_quantile_set_dense(const QuantileRegressorSet& set, const Dataset& dataset,
                                                              const BackendSelection& selection) {
  require_models(set);
  const std::size_t m = set.models.size();
  std::size_t width = 0;
  for (const Model& model : set.models) width += model.trees.size() + 1;
  const std::size_t rows = dataset.rows();

  auto inputs = accel::Matrix<float>::filled(rows, width);
  std::vector<float> weights(width * m, 0.0f);
  std::size_t column = 0;
  for (std::size_t k = 0; k < m; ++k) {
    const auto components = predict_regressor_additive(set.models[k], dataset);
    const std::size_t count = set.models[k].trees.size() + 1;
    for (std::size_t i = 0; i < rows; ++i) {
      const std::span<float> row = inputs.row(i);
      for (std::size_t j = 0; j < count; ++j) row[column + j] = static_cast<float>(components[i].at(j));
    }
    for (std::size_t j = 0; j < count; ++j) weights[(column + j) * m + k] = 1.0f;
    column += count;
  }
  const std::vector<float> biases(m, 0.0f);
  const auto outputs = classifier_bridge::dense_layer(selection, inputs.view(), weights, biases);
  std::vector<std::vector<double>> per_model(m, std::vector<double>(rows));
  for (std::size_t i = 0; i < rows; ++i) {
    const auto out = outputs.row(i);
    for (std::size_t k = 0; k < m; ++k) per_model[k][i] = out[k];
  }
  return rows_from_predictions(set, per_model, rows);
}

}  // namespace vantrel::core

#pragma once

// Pieces shared by the boosted lag forecasters: one-row model predictions, the datasets they train
// on, the backend resolution of their constructors and the JSON values of their metadata.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/core/booster/model.hpp"
#include "vantrel/core/config/training_config.hpp"
#include "vantrel/core/data/dataset.hpp"
#include "vantrel/forecasting/lag_features/config.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/json/value.hpp"

namespace vantrel::forecasting::detail {

// A fitted model and, when it has only plain axis trees, its compiled form.
struct RowModel {
  const core::Model* model = nullptr;
  const core::FlatModel* flat = nullptr;
};
std::optional<core::FlatModel> compile_row_model(const core::Model& model);

// The model's prediction for one feature row: from -0.0, learning_rate times each tree's output
// added in tree order, then the initial prediction, then the output transform. Rows with a
// non-finite value walk the model's own nodes (the compiled form routes only finite values alike).
double predict_row(const RowModel& model, std::span<const double> row);

// A dataset of `rows` rows of the recipe's width with an all-numeric schema of its column names.
core::Dataset lag_dataset(std::size_t rows, std::vector<double> values, const std::vector<std::string>& feature_names);

// The backend for the dense operation; an unusable name is an invalid-input error with the
// accelerator's text.
accel::BackendSelection resolve_dense_backend(std::string_view backend_name);

json::Value backend_selection_value(const accel::BackendSelection& selection);
json::Value model_metadata_value(const std::optional<core::ModelMetadata>& metadata);
json::Value feature_names_value(const LagFeatureBuilder& builder);

// The metadata keys every boosted lag forecaster writes: "backend", "booster_config", "feature_names"
// and "lag_config".
json::Object lag_model_metadata(const accel::BackendSelection& backend, const core::TrainingConfig& booster_config,
                                const LagFeatureBuilder& builder);

// The fitted keys of the per-horizon forecasters: "fitted_horizon" and "training_rows_by_horizon".
void add_horizon_metadata(json::Object& out, std::size_t fitted_horizon,
                          const std::vector<std::uint64_t>& training_rows_by_horizon);

// The frame's series lengths: the smallest (0 without series).
std::size_t shortest_series(const ForecastFrame& frame);

}  // namespace vantrel::forecasting::detail

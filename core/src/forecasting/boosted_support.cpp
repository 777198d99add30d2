#include "forecasting/boosted_support.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vantrel/accel/selection_json.hpp"
#include "vantrel/core/booster/backend.hpp"
#include "vantrel/core/booster/predict.hpp"
#include "vantrel/core/config/training_config_json.hpp"
#include "vantrel/core/data/feature_schema.hpp"
#include "vantrel/core/tree/routing.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/json/codec.hpp"

namespace vantrel::forecasting::detail {

std::optional<core::FlatModel> compile_row_model(const core::Model& model) { return core::compile_flat_trees(model); }

double predict_row(const RowModel& model, std::span<const double> row) {
  const core::Model& m = *model.model;
  const double lr = m.learning_rate;
  double sum = -0.0;
  bool finite = true;
  for (double v : row) finite = finite && std::isfinite(v);
  if (model.flat && finite) {
    for (const core::FlatTree& tree : model.flat->trees) sum = sum + core::evaluate_flat_tree(tree, row.data()) * lr;
  } else {
    for (const core::Tree& tree : m.trees) sum = sum + core::evaluate_node_dense(tree.root, row) * lr;
  }
  const double raw = m.init_prediction + sum;
  return m.prediction_transform == core::PredictionTransform::Expm1 ? std::expm1(raw) : raw;
}

core::Dataset lag_dataset(std::size_t rows, std::vector<double> values, const std::vector<std::string>& feature_names) {
  core::Dataset dataset = core::dataset_from_values(rows, feature_names.size(), std::move(values));
  return core::attach_feature_schema(std::move(dataset), core::feature_schema_from_names(feature_names));
}

accel::BackendSelection resolve_dense_backend(std::string_view backend_name) {
  return core::select_backend_for_operation(backend_name, accel::AcceleratorOperation::Dense);
}

json::Value backend_selection_value(const accel::BackendSelection& selection) { return json::to_value(selection); }

json::Value model_metadata_value(const std::optional<core::ModelMetadata>& metadata) {
  if (!metadata) return json::Value(nullptr);
  json::Object out;
  out.emplace("library_name", json::Value(metadata->library_name));
  out.emplace("library_version", json::Value(metadata->library_version));
  if (metadata->description) out.emplace("description", json::Value(*metadata->description));
  return json::Value(std::move(out));
}

json::Value feature_names_value(const LagFeatureBuilder& builder) {
  json::Array names;
  names.reserve(builder.width());
  for (const std::string& name : builder.feature_names()) names.emplace_back(name);
  return json::Value(std::move(names));
}

json::Object lag_model_metadata(const accel::BackendSelection& backend, const core::TrainingConfig& booster_config,
                                const LagFeatureBuilder& builder) {
  json::Object out;
  out.emplace("backend", backend_selection_value(backend));
  out.emplace("booster_config", core::training_config_to_json_value(booster_config));
  out.emplace("feature_names", feature_names_value(builder));
  out.emplace("lag_config", lag_feature_config_to_json(builder.config()));
  return out;
}

void add_horizon_metadata(json::Object& out, std::size_t fitted_horizon,
                          const std::vector<std::uint64_t>& training_rows_by_horizon) {
  out.emplace("fitted_horizon", json::Value(static_cast<std::uint64_t>(fitted_horizon)));
  json::Array rows;
  for (std::uint64_t count : training_rows_by_horizon) rows.emplace_back(count);
  out.emplace("training_rows_by_horizon", json::Value(std::move(rows)));
}

std::size_t shortest_series(const ForecastFrame& frame) {
  std::size_t shortest = std::numeric_limits<std::size_t>::max();
  for (const SeriesRange& range : frame.series()) shortest = std::min(shortest, range.size());
  return frame.series().empty() ? 0 : shortest;
}

}  // namespace vantrel::forecasting::detail

// categorical_fit_transform, categorical_transform and validate_feature_schema_json.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <vantrel/core/artifacts/artifacts.hpp>
#include <vantrel/core/data/categorical.hpp>

#include "boosting/boosting.h"
#include "boosting/inputs.h"
#include "frame/frame.h"

namespace vantrel::py::boosting {
namespace {

using TextRows = std::vector<std::vector<std::string>>;
using EncodedRows = std::vector<std::vector<double>>;

EncodedRows dataset_rows(const core::Dataset& dataset) {
  EncodedRows rows(dataset.rows());
  for (std::size_t r = 0; r < dataset.rows(); ++r) {
    auto row = dataset.row(r);
    rows[r].assign(row.begin(), row.end());
  }
  return rows;
}

std::tuple<EncodedRows, std::string> categorical_fit_transform(
    TextRows rows, std::vector<double> targets, std::optional<std::string> feature_schema_json,
    std::optional<std::vector<double>> sample_weight, std::uint64_t low_cardinality_threshold,
    double smoothing) {
  std::optional<core::FeatureSchema> schema = read_feature_schema(feature_schema_json);
  auto [dataset, encoder] = core::categorical_fit_transform_impl(rows, targets, schema, smoothing,
                                                                 weights_span(sample_weight),
                                                                 static_cast<std::size_t>(low_cardinality_threshold));
  std::string encoder_json = core::categorical_encoder_json(encoder);
  return {dataset_rows(dataset), std::move(encoder_json)};
}

EncodedRows categorical_transform(TextRows rows, std::string encoder_json) {
  core::CategoricalEncoder encoder;
  try {
    encoder = core::read_categorical_encoder_document(encoder_json);
  } catch (const json::JsonError& error) {
    throw value_error_from_string(std::string("invalid categorical encoder: ") + error.what());
  }
  core::Dataset dataset = core::categorical_transform_impl(encoder, rows);
  return dataset_rows(dataset);
}

void validate_feature_schema_json(std::string payload) {
  core::FeatureSchema schema;
  try {
    schema = core::read_feature_schema_document(payload);
  } catch (const json::JsonError& error) {
    throw value_error_from_string(std::string("invalid feature_schema JSON: ") + error.what());
  }
  core::validate_feature_schema(schema);
}

const Function<&categorical_fit_transform> fit_transform_function(
    "categorical_fit_transform", {arg("rows"), arg("targets"), arg("feature_schema_json") = none,
                                  arg("sample_weight") = none, arg("low_cardinality_threshold") = 16,
                                  arg("smoothing") = 10.0});

const Function<&categorical_transform> transform_function("categorical_transform",
                                                          {arg("rows"), arg("encoder_json")});

const Function<&validate_feature_schema_json> validate_schema_function(
    "validate_feature_schema_json", {arg("payload")},
    "Validate a serialized feature schema against the engine's contract.\n\n"
    "The Python wrappers normalise ergonomic schema declarations, but the final payload is always\n"
    "checked here before it reaches dataset or model code. Checking at the native boundary keeps\n"
    "custom Python schema providers from bypassing the engine's duplicate-name, length and\n"
    "periodic-field checks.");

}  // namespace

const FunctionDef& categorical_fit_transform_function = fit_transform_function;
const FunctionDef& categorical_transform_function = transform_function;
const FunctionDef& validate_feature_schema_json_function = validate_schema_function;

}  // namespace vantrel::py::boosting

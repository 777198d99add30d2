// The deep decision models as stateless functions: a fit takes its training data as JSON text and
// returns the artifact as compact JSON text; a predict takes that text back with new input. Texts
// are parsed with the interpreter lock held (a malformed one is the JSON reader's ValueError before
// anything is computed); the models run without it. The caller keeps the artifact text, and the
// models check every artifact they are given before they index by it.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/neural/deep/directional_pair.hpp>
#include <vantrel/neural/deep/event_outcome.hpp>
#include <vantrel/neural/deep/response_curve.hpp>
#include <vantrel/neural/deep/service_residual.hpp>
#include <vantrel/neural/deep/temporal_entity.hpp>

#include "neural/conversions.h"
#include "neural/neural.h"

namespace vantrel::py::neural {
namespace {

std::string response_curve_fit(std::string rows_json, std::string response_type, std::optional<std::string> monotone,
                               std::optional<std::string> backend) {
  const std::vector<engine::DeepResponseRow> rows = engine::read_deep_response_rows_json(rows_json);
  return without_gil([&] {
    return engine::write_deep_response_artifact_json(
        engine::fit_response_curve(rows, response_type, text_view(monotone), text_view(backend)));
  });
}

std::string response_curve_predict(std::string artifact_json, std::string rows_json) {
  const engine::DeepResponseArtifact artifact = engine::read_deep_response_artifact_json(artifact_json);
  const std::vector<engine::DeepResponseRow> rows = engine::read_deep_response_rows_json(rows_json);
  return without_gil([&] {
    return engine::write_deep_response_prediction_rows_json(engine::predict_response_curve(artifact, rows));
  });
}

std::string event_outcome_fit(std::string features_json, std::vector<double> labels,
                              std::optional<std::string> backend) {
  const std::vector<std::vector<double>> features = read_number_rows(features_json);
  return without_gil([&] {
    return engine::write_deep_event_artifact_json(engine::fit_event_outcome(features, labels, text_view(backend)));
  });
}

std::string event_outcome_predict(std::string artifact_json, std::string features_json) {
  const engine::DeepEventArtifact artifact = engine::read_deep_event_artifact_json(artifact_json);
  const std::vector<std::vector<double>> features = read_number_rows(features_json);
  return without_gil([&] {
    return engine::write_deep_event_prediction_rows_json(engine::predict_event_outcome(artifact, features));
  });
}

std::string directional_pair_fit(std::string rows_json, std::optional<std::string> options_json,
                                 std::optional<std::string> backend) {
  const std::vector<engine::DeepDirectionalPairRow> rows = engine::read_deep_directional_pair_rows_json(rows_json);
  const engine::DirectionalPairFitOptions options =
      options_json ? engine::read_directional_pair_fit_options_json(*options_json)
                   : engine::default_directional_pair_fit_options();
  const engine::DeepDirectionalPairArtifact artifact =
      without_gil([&] { return engine::fit_directional_pair(rows, options, text_view(backend)); });
  return engine::write_deep_directional_pair_artifact_json(artifact);
}

// The default fit is the closed-form effects model, bounded linear work: it keeps the lock.
std::vector<double> directional_pair_predict(std::string rows_json) {
  const std::vector<engine::DeepDirectionalPairRow> rows = engine::read_deep_directional_pair_rows_json(rows_json);
  return engine::fit_predict_directional_pair(rows);
}

std::vector<double> directional_pair_predict_artifact(std::string artifact_json, std::string rows_json) {
  const engine::DeepDirectionalPairArtifact artifact = engine::read_deep_directional_pair_artifact_json(artifact_json);
  const std::vector<engine::DeepDirectionalPairRow> rows = engine::read_deep_directional_pair_rows_json(rows_json);
  return without_gil([&] { return engine::predict_directional_pair_artifact(artifact, rows); });
}

std::string service_residual_fit(std::string rows_json, std::optional<std::string> backend) {
  const std::vector<engine::DeepServiceResidualRow> rows = engine::read_deep_service_residual_rows_json(rows_json);
  return without_gil([&] {
    return engine::write_deep_service_residual_artifact_json(engine::fit_service_residual(rows, text_view(backend)));
  });
}

std::string service_residual_predict(std::string artifact_json, std::string rows_json) {
  const engine::DeepServiceResidualArtifact artifact = engine::read_deep_service_residual_artifact_json(artifact_json);
  const std::vector<engine::DeepServiceResidualRow> rows = engine::read_deep_service_residual_rows_json(rows_json);
  return without_gil([&] {
    return engine::write_deep_service_residual_prediction_rows_json(engine::predict_service_residual(artifact, rows));
  });
}

std::string temporal_entity_fit(std::string y_json, std::uint64_t lookback, std::uint64_t horizon,
                                std::optional<std::string> backend) {
  const std::vector<std::vector<double>> history = read_number_rows(y_json);
  const engine::DeepTemporalEntityArtifact artifact =
      without_gil([&] { return engine::fit_temporal_entity(history, lookback, horizon, text_view(backend)); });
  return engine::write_deep_temporal_entity_artifact_json(artifact);
}

// Non-finite forecasts are written as null.
std::string temporal_entity_predict(std::string artifact_json, std::uint64_t horizon) {
  const engine::DeepTemporalEntityArtifact artifact = engine::read_deep_temporal_entity_artifact_json(artifact_json);
  const std::vector<std::vector<double>> forecast =
      without_gil([&] { return engine::predict_temporal_entity(artifact, horizon); });
  return engine::write_deep_temporal_entity_forecast_json(forecast);
}

const Function<&response_curve_fit> response_fit_function(
    "deep_response_curve_fit_value",
    {arg("rows_json"), arg("response_type"), arg("monotone") = none, arg("backend") = none});
const Function<&response_curve_predict> response_predict_function("deep_response_curve_predict_value",
                                                                  {arg("artifact_json"), arg("rows_json")});
const Function<&event_outcome_fit> event_fit_function("deep_event_outcome_fit_value",
                                                      {arg("features_json"), arg("labels"), arg("backend") = none});
const Function<&event_outcome_predict> event_predict_function("deep_event_outcome_predict_value",
                                                              {arg("artifact_json"), arg("features_json")});
const Function<&directional_pair_predict> pair_predict_function("deep_directional_pair_predict_value",
                                                                {arg("rows_json")});
const Function<&directional_pair_fit> pair_fit_function(
    "deep_directional_pair_fit_value", {arg("rows_json"), arg("options_json") = none, arg("backend") = none});
const Function<&directional_pair_predict_artifact> pair_predict_artifact_function(
    "deep_directional_pair_predict_artifact_value", {arg("artifact_json"), arg("rows_json")});
const Function<&service_residual_fit> service_fit_function("deep_service_residual_fit_value",
                                                           {arg("rows_json"), arg("backend") = none});
const Function<&service_residual_predict> service_predict_function("deep_service_residual_predict_value",
                                                                   {arg("artifact_json"), arg("rows_json")});
const Function<&temporal_entity_fit> temporal_fit_function(
    "deep_temporal_entity_fit_value", {arg("y_json"), arg("lookback"), arg("horizon"), arg("backend") = none});
const Function<&temporal_entity_predict> temporal_predict_function("deep_temporal_entity_predict_value",
                                                                   {arg("artifact_json"), arg("horizon")});

}  // namespace

const FunctionDef& deep_response_curve_fit_value = response_fit_function;
const FunctionDef& deep_response_curve_predict_value = response_predict_function;
const FunctionDef& deep_event_outcome_fit_value = event_fit_function;
const FunctionDef& deep_event_outcome_predict_value = event_predict_function;
const FunctionDef& deep_directional_pair_predict_value = pair_predict_function;
const FunctionDef& deep_directional_pair_fit_value = pair_fit_function;
const FunctionDef& deep_directional_pair_predict_artifact_value = pair_predict_artifact_function;
const FunctionDef& deep_service_residual_fit_value = service_fit_function;
const FunctionDef& deep_service_residual_predict_value = service_predict_function;
const FunctionDef& deep_temporal_entity_fit_value = temporal_fit_function;
const FunctionDef& deep_temporal_entity_predict_value = temporal_predict_function;

}  // namespace vantrel::py::neural

// ForecastResult: point forecasts with optional intervals and details, as forecasters return them
// and as callers build or read them back from JSON.
#include <string>
#include <utility>
#include <vector>

#include <vantrel/forecasting/result.hpp>
#include <vantrel/forecasting/result_records.hpp>

#include "forecasting/conversions.h"
#include "forecasting/forecasting.h"
#include "frame/frame.h"

namespace vantrel::py::forecasting {
namespace result_binding {
namespace {

namespace engine = ::vantrel::forecasting;
using Result = engine::ForecastResult;

Result make_result(std::vector<PredictionTuple> predictions) {
  return without_gil(
      [&] { return engine::forecast_result_from_predictions(parse_prediction_tuples(std::move(predictions))); });
}

Result from_json(std::string value) {
  return without_gil([&] { return engine::forecast_result_from_json(value); });
}

std::string to_json(const Result& result) {
  return without_gil([&] { return engine::forecast_result_to_json(result); });
}

std::vector<std::string> columns(const Result& result) { return engine::forecast_result_columns(result); }

std::vector<PredictionOut> predictions(const Result& result) { return prediction_tuples(result.predictions()); }

const Class<Result> result_class = Class<Result>("ForecastResult")
                                       .constructor<&make_result>({arg("predictions")})
                                       .static_method<&from_json>("from_json", {arg("value")})
                                       .method<&to_json>("to_json")
                                       .method<&columns>("columns")
                                       .method<&predictions>("predictions");

}  // namespace
}  // namespace result_binding

const ClassDef& forecast_result = result_binding::result_class;

}  // namespace vantrel::py::forecasting

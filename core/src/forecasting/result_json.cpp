#include "forecasting/json_support.hpp"
#include "vantrel/forecasting/codecs.hpp"
#include "vantrel/forecasting/result.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::forecasting {

namespace js = vantrel::json;

namespace {

const auto& prediction_description() {
  using P = ForecastPrediction;
  static const auto d = js::record<P>("ForecastPrediction", js::required("series_id", &P::series_id),
                                      js::required<ForecastTimestampCodec>("timestamp", &P::timestamp),
                                      js::required("horizon", &P::horizon), js::required("model", &P::model),
                                      js::required("mean", &P::mean));
  return d;
}

const auto& interval_description() {
  using I = ForecastIntervalPrediction;
  static const auto d = js::record<I>(
      "ForecastIntervalPrediction", js::required("series_id", &I::series_id),
      js::required<ForecastTimestampCodec>("timestamp", &I::timestamp), js::required("horizon", &I::horizon),
      js::required("model", &I::model), js::required("level", &I::level), js::required("lower", &I::lower),
      js::required("upper", &I::upper));
  return d;
}

const auto& detail_description() {
  using D = ForecastPredictionDetail;
  static const auto d = js::record<D>(
      "ForecastPredictionDetail", js::required("series_id", &D::series_id),
      js::required<ForecastTimestampCodec>("timestamp", &D::timestamp), js::required("horizon", &D::horizon),
      js::required("model", &D::model), js::defaulted("base_mean", &D::base_mean),
      js::defaulted("spatial_correction", &D::spatial_correction), js::defaulted("kriging_variance", &D::kriging_variance),
      js::defaulted("selected_neighbors", &D::selected_neighbors),
      js::defaulted("component_decomposition", &D::component_decomposition), js::defaulted("metadata", &D::metadata));
  return d;
}

using PredictionCodec = detail::DescribedCodec<ForecastPrediction, prediction_description>;
using IntervalCodec = detail::DescribedCodec<ForecastIntervalPrediction, interval_description>;
using DetailCodec = detail::DescribedCodec<ForecastPredictionDetail, detail_description>;

const auto& lists_description() {
  using L = ForecastResultLists;
  static const auto d = js::record<L>(
      "ForecastResult", js::required<js::codec::ListOf<PredictionCodec, ForecastPrediction>>("predictions", &L::predictions),
      js::defaulted<js::codec::ListOf<IntervalCodec, ForecastIntervalPrediction>>("intervals", &L::intervals),
      js::defaulted<js::codec::ListOf<DetailCodec, ForecastPredictionDetail>>("details", &L::details));
  return d;
}

}  // namespace

void write_forecast_prediction(const ForecastPrediction& prediction, js::Writer& writer) {
  prediction_description().write(writer, prediction);
}

js::Value write_forecast_prediction_detail_value(const ForecastPredictionDetail& detail) {
  js::Object object;
  object.emplace("series_id", js::Value(detail.series_id));
  object.emplace("timestamp", js::Value(format_forecast_timestamp(detail.timestamp)));
  object.emplace("horizon", js::Value(detail.horizon));
  object.emplace("model", js::Value(detail.model));
  if (detail.base_mean) object.emplace("base_mean", js::Value(*detail.base_mean));
  if (detail.spatial_correction) object.emplace("spatial_correction", js::Value(*detail.spatial_correction));
  if (detail.kriging_variance) object.emplace("kriging_variance", js::Value(*detail.kriging_variance));
  if (!detail.selected_neighbors.empty()) {
    js::Array neighbors;
    neighbors.reserve(detail.selected_neighbors.size());
    for (const std::string& id : detail.selected_neighbors) neighbors.emplace_back(id);
    object.emplace("selected_neighbors", js::Value(std::move(neighbors)));
  }
  if (detail.component_decomposition) object.emplace("component_decomposition", *detail.component_decomposition);
  if (detail.metadata) object.emplace("metadata", *detail.metadata);
  return js::Value(std::move(object));
}

ForecastResultLists forecast_result_from_value(const js::Value& value) {
  ForecastResultLists lists;
  lists_description().read_value(value, lists);
  return lists;
}

}  // namespace vantrel::forecasting

#include "vantrel/forecasting/metrics.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::forecasting {

namespace js = vantrel::json;

namespace {

const auto& metric_set_fields() {
  using M = ForecastMetricSet;
  static const auto d = js::record<M>("ForecastMetricSet", js::required("mae", &M::mae), js::required("rmse", &M::rmse),
                                      js::required("normalized_rmse", &M::normalized_rmse),
                                      js::required("wape", &M::wape), js::required("smape", &M::smape),
                                      js::required("bias", &M::bias), js::optional("mase", &M::mase));
  return d;
}

const auto& competition_fields() {
  using C = CompetitionForecastMetrics;
  static const auto d = js::record<C>("CompetitionForecastMetrics", js::required("smape", &C::smape),
                                      js::required("mase", &C::mase),
                                      js::optional("smape_ratio_to_baseline", &C::smape_ratio_to_baseline),
                                      js::optional("mase_ratio_to_baseline", &C::mase_ratio_to_baseline),
                                      js::optional("owa", &C::owa));
  return d;
}

}  // namespace

void write_forecast_metric_set(const ForecastMetricSet& metrics, js::Writer& writer) {
  metric_set_fields().write(writer, metrics);
}

std::string write_forecast_metric_set_json(const ForecastMetricSet& metrics) {
  std::string out;
  js::Writer w(out);
  write_forecast_metric_set(metrics, w);
  return out;
}

std::string write_competition_forecast_metrics_json(const CompetitionForecastMetrics& metrics) {
  std::string out;
  js::Writer w(out);
  competition_fields().write(w, metrics);
  return out;
}

}  // namespace vantrel::forecasting

// ETSForecaster (with its per-series component lists), ArimaForecaster, AutoARIMAForecaster and
// AutoStatsBank, the bank of classical experts chosen per series on a validation window.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/forecasting/autostats.hpp>
#include <vantrel/forecasting/classical_bank.hpp>
#include <vantrel/forecasting/local/forecasters/arima_forecasters.hpp>
#include <vantrel/forecasting/local/forecasters/ets_forecasters.hpp>

#include "forecasting/local_classes.h"
#include "forecasting/local_frame.h"
#include "frame/frame.h"

namespace vantrel::py::forecasting {
namespace {

namespace engine = ::vantrel::forecasting;

// ---- ETSForecaster ----

engine::ETSForecaster make_ets(double alpha, double beta, std::optional<double> gamma,
                               std::optional<std::uint64_t> season_length) {
  return engine::ETSForecaster(alpha, beta, gamma, season_length);
}

// A copy of a fitted series' component list; ValueError naming the component and the series when
// the model is unfitted or the series was not among the fitted ones (an empty list is returned as
// it is).
std::vector<double> ets_component_values(const std::vector<double>* values, const std::string& series_id,
                                         const char* label) {
  if (values == nullptr) {
    throw value_error_from_string(std::string("ETS ") + label + " are unavailable for series " + series_id +
                                  "; fit the model and check the series id");
  }
  return *values;
}

std::vector<double> ets_fitted_values(const engine::ETSForecaster& self, std::string series_id) {
  return ets_component_values(self.fitted_values(series_id), series_id, "fitted values");
}
std::vector<double> ets_residuals(const engine::ETSForecaster& self, std::string series_id) {
  return ets_component_values(self.residuals(series_id), series_id, "residuals");
}
std::vector<double> ets_level_values(const engine::ETSForecaster& self, std::string series_id) {
  return ets_component_values(self.level_values(series_id), series_id, "level values");
}
std::vector<double> ets_trend_values(const engine::ETSForecaster& self, std::string series_id) {
  return ets_component_values(self.trend_values(series_id), series_id, "trend values");
}
std::vector<double> ets_seasonal_values(const engine::ETSForecaster& self, std::string series_id) {
  return ets_component_values(self.seasonal_values(series_id), series_id, "seasonal values");
}

const Class<engine::ETSForecaster> ets_class =
    local_forecaster_class(Class<engine::ETSForecaster>("ETSForecaster")
                               .constructor<&make_ets>({arg("alpha") = 0.5, arg("beta") = 0.1, arg("gamma") = none,
                                                        arg("season_length") = none}))
        .method<&ets_fitted_values>("fitted_values", {arg("series_id")})
        .method<&ets_residuals>("residuals", {arg("series_id")})
        .method<&ets_level_values>("level_values", {arg("series_id")})
        .method<&ets_trend_values>("trend_values", {arg("series_id")})
        .method<&ets_seasonal_values>("seasonal_values", {arg("series_id")});

// ---- ArimaForecaster, AutoARIMAForecaster ----

engine::ArimaForecaster make_arima(std::uint64_t p, std::uint64_t d, std::uint64_t q) {
  return engine::ArimaForecaster(p, d, q);
}

const Class<engine::ArimaForecaster> arima_class = local_forecaster_class(
    Class<engine::ArimaForecaster>("ArimaForecaster")
        .constructor<&make_arima>({arg("p") = 1, arg("d") = 0, arg("q") = 0}));

engine::AutoARIMAForecaster make_auto_arima(std::uint64_t max_p, std::uint64_t max_d, std::uint64_t max_q) {
  return engine::AutoARIMAForecaster(max_p, max_d, max_q);
}

const Class<engine::AutoARIMAForecaster> auto_arima_class = local_forecaster_class(
    Class<engine::AutoARIMAForecaster>("AutoARIMAForecaster")
        .constructor<&make_auto_arima>({arg("max_p") = 3, arg("max_d") = 1, arg("max_q") = 2}));

// ---- AutoStatsBank ----

// "mean_squared_error" and "mse", or "smape_mase_average" and "owa_proxy" (whose MASE scale takes
// the season length, 1 in place of 0), matched after normalisation.
engine::ValidationObjective parse_validation_objective(const std::string& text, std::uint64_t season_length) {
  const std::string name = normalize_option_name(text);
  if (name == "mean_squared_error" || name == "mse") return engine::ValidationObjective::mean_squared_error();
  if (name == "smape_mase_average" || name == "owa_proxy") {
    return engine::ValidationObjective::smape_mase_average(season_length == 0 ? 1 : season_length);
  }
  throw value_error_from_string("unsupported validation_objective " + name +
                                "; expected mean_squared_error or smape_mase_average");
}

engine::AutoStatsBank make_autostats_bank(std::uint64_t season_length, std::optional<std::uint64_t> validation_window,
                                          std::string validation_objective) {
  const engine::ValidationObjective objective = parse_validation_objective(validation_objective, season_length);
  return engine::AutoStatsBank(season_length, validation_window, objective);
}

const Class<engine::AutoStatsBank> autostats_bank_class = local_forecaster_class(
    Class<engine::AutoStatsBank>("AutoStatsBank")
        .constructor<&make_autostats_bank>({arg("season_length"), arg("validation_window") = none,
                                            arg("validation_objective") = "mean_squared_error"}));

}  // namespace

const ClassDef& ets_forecaster = ets_class;
const ClassDef& arima_forecaster = arima_class;
const ClassDef& auto_arima_forecaster = auto_arima_class;
const ClassDef& autostats_bank = autostats_bank_class;

}  // namespace vantrel::py::forecasting

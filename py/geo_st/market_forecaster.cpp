// MarketStructureForecaster: the market structure model fitted on a MarketPanelFrame, answering
// with compact JSON views. Fits and the forecast views run without the interpreter lock;
// relationships and persistence keep it. Saves are atomic: a failed save keeps the old file.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/geo_st/market/artifact.hpp>
#include <vantrel/geo_st/market/fit.hpp>
#include <vantrel/geo_st/market/forecast.hpp>
#include <vantrel/geo_st/market/forecaster.hpp>
#include <vantrel/geo_st/market/frame.hpp>
#include <vantrel/geo_st/market/nowcast.hpp>
#include <vantrel/geo_st/market/views.hpp>

#include "frame/frame.h"
#include "geo_st/geo_st.h"

namespace vantrel::py::geo_st {
namespace market_forecaster_binding {
namespace {

namespace gs = vantrel::geo_st;
using M = gs::MarketStructureForecaster;
using Calendar = std::optional<std::vector<std::vector<double>>>;

M make_forecaster(std::uint64_t top_k, std::uint64_t neural_hidden_dim, std::uint64_t neural_epochs,
                  std::uint64_t head_epochs, double head_learning_rate, double huber_delta,
                  std::optional<std::vector<double>> quantile_levels, double graph_strength, double local_strength,
                  double correlation_floor, double shift_zscore, Flag calibrate_intervals, std::string backend) {
  gs::MarketStructureConfig config;
  config.backend = std::move(backend);
  config.top_k = top_k;
  config.neural_hidden_dim = neural_hidden_dim;
  config.neural_epochs = neural_epochs;
  config.head_epochs = head_epochs;
  config.head_learning_rate = head_learning_rate;
  config.huber_delta = huber_delta;
  if (quantile_levels) config.quantile_levels = std::move(*quantile_levels);
  config.graph_strength = graph_strength;
  config.local_strength = local_strength;
  config.correlation_floor = correlation_floor;
  config.shift_zscore = shift_zscore;
  config.calibrate_intervals = calibrate_intervals.value;
  return gs::new_market_structure_forecaster(std::move(config));
}

std::optional<std::span<const std::vector<double>>> calendar_rows(const Calendar& calendar) {
  if (!calendar) return std::nullopt;
  return std::span<const std::vector<double>>(*calendar);
}

void fit(M& self, const gs::MarketPanelFrame& frame) {
  without_gil([&] { gs::fit_market_structure(self, frame); });
}

std::string backend(const M& self) { return self.config.backend; }

std::string predict_json(const M& self, std::uint64_t horizon, Calendar future_calendar) {
  return without_gil([&] {
    return gs::write_market_forecast_rows_json(gs::forecast_market(self, horizon, calendar_rows(future_calendar)));
  });
}

std::string weekly_rollups_json(const M& self, std::uint64_t horizon, Calendar future_calendar) {
  return without_gil([&] {
    return gs::write_market_weekly_rollup_rows_json(
        gs::build_market_weekly_rollups(self, horizon, calendar_rows(future_calendar)));
  });
}

std::string nowcast_json(const M& self) {
  return without_gil([&] { return gs::write_market_nowcast_rows_json(gs::build_market_nowcast_rows(self)); });
}

std::string relationships_json(const M& self) {
  return gs::write_market_relationships_json(gs::collect_market_relationships(self));
}

std::string explorer_json(const M& self, std::uint64_t horizon) {
  return without_gil([&] { return gs::write_market_explorer_json(gs::build_market_explorer_view(self, horizon)); });
}

void save(const M& self, TextPath path) { gs::save_market_structure_forecaster_file(self, path.string()); }

M load(TextPath path) { return gs::load_market_structure_forecaster_file(path.string()); }

M from_json(std::string value) { return gs::read_market_structure_forecaster_json(value); }

const Class<M> forecaster_class =
    Class<M>("MarketStructureForecaster")
        .constructor<&make_forecaster>(
            {arg("top_k") = 8, arg("neural_hidden_dim") = 16, arg("neural_epochs") = 20, arg("head_epochs") = 80,
             arg("head_learning_rate") = 0.02, arg("huber_delta") = 1.0, arg("quantile_levels") = none,
             arg("graph_strength") = 0.55, arg("local_strength") = 0.35,
             arg("correlation_floor") = spelled("0.10", 0.10), arg("shift_zscore") = 2.0,
             arg("calibrate_intervals") = Flag{true}, arg("backend") = "cpu"})
        .method<&fit>("fit", {arg("frame")})
        .method<&backend>("backend")
        .method<&predict_json>("predict_json", {arg("horizon"), arg("future_calendar")})
        .method<&weekly_rollups_json>("weekly_rollups_json", {arg("horizon"), arg("future_calendar")})
        .method<&nowcast_json>("nowcast_json")
        .method<&relationships_json>("relationships_json")
        .method<&explorer_json>("explorer_json", {arg("horizon")})
        .method<&save>("save", {arg("path")})
        .class_method<&load>("load", {arg("path")})
        .method<&gs::write_market_structure_forecaster_json>("to_json")
        .class_method<&from_json>("from_json", {arg("value")});

}  // namespace
}  // namespace market_forecaster_binding

const ClassDef& market_structure_forecaster = market_forecaster_binding::forecaster_class;

}  // namespace vantrel::py::geo_st

// KrigingForecaster and SpatialPiecewiseKrigingForecaster: the coordinate list, the ten settings of
// ordinary kriging (read as the kriging utility functions read them) and, for the spatial piecewise
// forecaster, its mode, spatial regressors and base configuration.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/core/error.hpp>
#include <vantrel/forecasting/local/fitted.hpp>
#include <vantrel/forecasting/local/forecasters/kriging_forecaster.hpp>
#include <vantrel/forecasting/local/forecasters/spatial_piecewise_kriging_forecaster.hpp>

#include "forecasting/conversions.h"
#include "forecasting/data.h"
#include "forecasting/kriging.h"
#include "frame/frame.h"
#include "geo/kriging_arguments.h"

namespace vantrel::py::forecasting {

namespace engine = ::vantrel::forecasting;

namespace kriging_binding {
namespace {

// (series_id, x, y).
using CoordinateTuple = Tuple<std::string, double, double>;

// In series-id order; of a repeated id the last triple given is kept.
std::vector<engine::KrigingCoordinate> series_coordinates(std::vector<CoordinateTuple> tuples) {
  std::vector<engine::KrigingCoordinate> coordinates;
  coordinates.reserve(tuples.size());
  for (CoordinateTuple& tuple : tuples) {
    auto& [series_id, x, y] = tuple.items;
    coordinates.push_back(engine::KrigingCoordinate{std::move(series_id), x, y});
  }
  std::stable_sort(coordinates.begin(), coordinates.end(),
                   [](const auto& a, const auto& b) { return a.series_id < b.series_id; });
  std::vector<engine::KrigingCoordinate> kept;
  kept.reserve(coordinates.size());
  for (engine::KrigingCoordinate& c : coordinates) {
    if (!kept.empty() && kept.back().series_id == c.series_id) {
      kept.back() = std::move(c);
    } else {
      kept.push_back(std::move(c));
    }
  }
  return kept;
}

// ---- KrigingForecaster ----

struct KrigingState {
  std::optional<engine::KrigingForecaster> model;  // always present in an object
};

KrigingState make_kriging(std::vector<CoordinateTuple> coordinates, double range, double nugget, double sill,
                          std::string variogram_model, std::string drift, double anisotropy_angle_degrees,
                          double anisotropy_scaling, std::optional<std::uint64_t> max_neighbors,
                          std::uint64_t min_neighbors, std::optional<double> max_distance, std::string backend) {
  const std::vector<engine::KrigingCoordinate> points = series_coordinates(std::move(coordinates));
  const engine::OrdinaryKrigingConfig config =
      geo::kriging_config_from_arguments(variogram_model, drift, max_neighbors, min_neighbors, max_distance, range,
                                         nugget, sill, anisotropy_angle_degrees, anisotropy_scaling);
  KrigingState state;
  state.model.emplace(points, config, backend);
  return state;
}

// ---- SpatialPiecewiseKrigingForecaster ----

struct SpatialPiecewiseKrigingState {
  std::optional<engine::SpatialPiecewiseKrigingForecaster> model;  // always present in an object
};

// The mode names are this class's own option texts: a name outside them is a plain ValueError.
engine::SpatialPiecewiseKrigingMode parse_mode(const std::string& text) {
  try {
    return engine::parse_spatial_piecewise_kriging_mode(text);
  } catch (const core::ModelError& error) {
    throw value_error_from_string(error.message());
  }
}

SpatialPiecewiseKrigingState make_spatial_piecewise(
    std::vector<CoordinateTuple> coordinates, std::string mode, std::optional<std::vector<std::string>> spatial_regressors,
    double range, double nugget, double sill, std::string variogram_model, std::string drift,
    double anisotropy_angle_degrees, double anisotropy_scaling, std::optional<std::uint64_t> max_neighbors,
    std::uint64_t min_neighbors, std::optional<double> max_distance, double residual_shrinkage,
    bool allow_neighbor_fallback, std::optional<std::string> piecewise_config_json, std::string backend) {
  engine::SpatialPiecewiseKrigingSettings settings;
  settings.coordinates = series_coordinates(std::move(coordinates));
  settings.kriging_config =
      geo::kriging_config_from_arguments(variogram_model, drift, max_neighbors, min_neighbors, max_distance, range,
                                         nugget, sill, anisotropy_angle_degrees, anisotropy_scaling);
  // An artifact's configuration is taken whole; its fitted state, if any, is not used.
  if (piecewise_config_json) {
    settings.base_config = engine::piecewise_linear_seasonal_from_json(*piecewise_config_json).config;
  }
  settings.mode = parse_mode(mode);
  settings.spatial_regressors = std::move(spatial_regressors).value_or(std::vector<std::string>{});
  settings.residual_shrinkage = residual_shrinkage;
  settings.allow_neighbor_fallback = allow_neighbor_fallback;
  SpatialPiecewiseKrigingState state;
  state.model.emplace(std::move(settings), backend);
  return state;
}

// ---- the shared course of fit, predict and metadata_json ----

template <class State>
void fit(State& self, const ForecastFrameValue& frame) {
  without_gil([&] { self.model->fit(frame); });
}

template <class State>
ForecastResultValue predict(const State& self, std::uint64_t horizon) {
  return without_gil([&] { return self.model->predict(horizon); });
}

template <class State>
std::string metadata_json(const State& self) {
  return compact_json(self.model->metadata_json());
}

std::vector<Arg> kriging_settings(double default_nugget, const char* nugget_text) {
  return {arg("range") = 1.0,
          arg("nugget") = spelled(nugget_text, default_nugget),
          arg("sill") = 1.0,
          arg("variogram_model") = "exponential",
          arg("drift") = "ordinary",
          arg("anisotropy_angle_degrees") = 0.0,
          arg("anisotropy_scaling") = 1.0,
          arg("max_neighbors") = none,
          arg("min_neighbors") = std::uint64_t{1},
          arg("max_distance") = none};
}

std::vector<Arg> kriging_params() {
  std::vector<Arg> params{arg("coordinates")};
  for (Arg& a : kriging_settings(1.0e-9, "1.0e-9")) params.push_back(std::move(a));
  params.push_back(arg("backend") = "cpu");
  return params;
}

std::vector<Arg> spatial_piecewise_params() {
  std::vector<Arg> params{arg("coordinates"), arg("mode") = "residual_kriging", arg("spatial_regressors") = none};
  for (Arg& a : kriging_settings(1.0e-6, "1.0e-6")) params.push_back(std::move(a));
  params.push_back(arg("residual_shrinkage") = 1.0);
  params.push_back(arg("allow_neighbor_fallback") = false);
  params.push_back(arg("piecewise_config_json") = none);
  params.push_back(arg("backend") = "cpu");
  return params;
}

const Class<KrigingState> kriging_class =
    Class<KrigingState>("KrigingForecaster")
        .constructor<&make_kriging>(kriging_params())
        .method<&fit<KrigingState>>("fit", {arg("frame")})
        .method<&predict<KrigingState>>("predict", {arg("horizon")})
        .method<&metadata_json<KrigingState>>("metadata_json");

const Class<SpatialPiecewiseKrigingState> spatial_piecewise_class =
    Class<SpatialPiecewiseKrigingState>("SpatialPiecewiseKrigingForecaster")
        .constructor<&make_spatial_piecewise>(spatial_piecewise_params())
        .method<&fit<SpatialPiecewiseKrigingState>>("fit", {arg("frame")})
        .method<&predict<SpatialPiecewiseKrigingState>>("predict", {arg("horizon")})
        .method<&metadata_json<SpatialPiecewiseKrigingState>>("metadata_json");

}  // namespace
}  // namespace kriging_binding

const ClassDef& kriging_forecaster = kriging_binding::kriging_class;
const ClassDef& spatial_piecewise_kriging_forecaster = kriging_binding::spatial_piecewise_class;

}  // namespace vantrel::py::forecasting

// Ordinary kriging from Python: predictions at targets, leave-one-out cross-validation with its
// diagnostics, the empirical variogram and the variogram fit. Arguments are read and checked with
// the interpreter lock held; the engine runs without it.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <vantrel/forecasting/kriging/prediction.hpp>
#include <vantrel/forecasting/kriging/variogram.hpp>
#include <vantrel/json/json.hpp>

#include "frame/frame.h"
#include "geo/geo.h"
#include "geo/kriging_arguments.h"

namespace vantrel::py::geo {
namespace {

namespace fc = ::vantrel::forecasting;

using Weights = std::vector<double>;
using Indices = std::vector<std::size_t>;
using PredictionTuple = std::tuple<double, double, double, Weights>;
using DetailedTuple = std::tuple<double, double, double, double, Weights, Indices>;

std::vector<DetailedTuple> detailed_tuples(std::vector<fc::OrdinaryKrigingPrediction> predictions) {
  std::vector<DetailedTuple> out;
  out.reserve(predictions.size());
  for (fc::OrdinaryKrigingPrediction& p : predictions) {
    out.emplace_back(p.x, p.y, p.mean, p.variance, std::move(p.weights), std::move(p.neighbor_indices));
  }
  return out;
}

std::vector<PredictionTuple> kriging_predict(std::vector<ObservationRow> observations, std::vector<TargetRow> targets,
                                             double range, double nugget, std::string backend) {
  const auto points = kriging_observations(observations);
  const auto places = kriging_targets(targets);
  const fc::OrdinaryKrigingConfig config = fc::kriging_config_new(range, nugget);
  auto predictions = without_gil([&] { return fc::ordinary_kriging_predict_many(points, places, config, backend); });
  std::vector<PredictionTuple> out;
  out.reserve(predictions.size());
  for (fc::OrdinaryKrigingPrediction& p : predictions) out.emplace_back(p.x, p.y, p.mean, std::move(p.weights));
  return out;
}

std::vector<DetailedTuple> predict_detailed(std::vector<ObservationRow> observations, std::vector<TargetRow> targets,
                                            double range, double nugget, double sill, std::string variogram_model,
                                            std::string drift, double anisotropy_angle_degrees,
                                            double anisotropy_scaling, std::optional<std::uint64_t> max_neighbors,
                                            std::uint64_t min_neighbors, std::optional<double> max_distance,
                                            std::string backend) {
  const fc::OrdinaryKrigingConfig config =
      kriging_config_from_arguments(variogram_model, drift, max_neighbors, min_neighbors, max_distance, range, nugget,
                                    sill, anisotropy_angle_degrees, anisotropy_scaling);
  const auto points = kriging_observations(observations);
  const auto places = kriging_targets(targets);
  return detailed_tuples(
      without_gil([&] { return fc::ordinary_kriging_predict_many(points, places, config, backend); }));
}

std::vector<DetailedTuple> leave_one_out(std::vector<ObservationRow> observations, double range, double nugget,
                                         double sill, std::string variogram_model, std::string drift,
                                         double anisotropy_angle_degrees, double anisotropy_scaling,
                                         std::optional<std::uint64_t> max_neighbors, std::uint64_t min_neighbors,
                                         std::optional<double> max_distance, std::string backend) {
  const fc::OrdinaryKrigingConfig config =
      kriging_config_from_arguments(variogram_model, drift, max_neighbors, min_neighbors, max_distance, range, nugget,
                                    sill, anisotropy_angle_degrees, anisotropy_scaling);
  const auto points = kriging_observations(observations);
  return detailed_tuples(without_gil([&] { return fc::ordinary_kriging_leave_one_out(points, config, backend); }));
}

// The JSON objects below list their keys in byte order, as every generic object of the module;
// a number that is not finite is written as null.
void write_prediction(json::Writer& w, const fc::OrdinaryKrigingPrediction& p) {
  w.begin_object();
  w.key("mean");
  w.write_double(p.mean);
  w.key("neighbor_indices");
  w.begin_array();
  for (const std::size_t index : p.neighbor_indices) w.write_integer(static_cast<std::uint64_t>(index));
  w.end_array();
  w.key("variance");
  w.write_double(p.variance);
  w.key("weights");
  w.begin_array();
  for (const double weight : p.weights) w.write_double(weight);
  w.end_array();
  w.key("x");
  w.write_double(p.x);
  w.key("y");
  w.write_double(p.y);
  w.end_object();
}

void write_number(json::Writer& w, const char* key, double value) {
  w.key(key);
  w.write_double(value);
}

std::string leave_one_out_diagnostics(std::vector<ObservationRow> observations, double range, double nugget,
                                      double sill, std::string variogram_model, std::string drift,
                                      double anisotropy_angle_degrees, double anisotropy_scaling,
                                      std::optional<std::uint64_t> max_neighbors, std::uint64_t min_neighbors,
                                      std::optional<double> max_distance, std::string backend) {
  const fc::OrdinaryKrigingConfig config =
      kriging_config_from_arguments(variogram_model, drift, max_neighbors, min_neighbors, max_distance, range, nugget,
                                    sill, anisotropy_angle_degrees, anisotropy_scaling);
  const auto points = kriging_observations(observations);
  return without_gil([&] {
    const fc::KrigingLeaveOneOutReport report = fc::ordinary_kriging_leave_one_out_diagnostics(points, config, backend);
    const fc::KrigingLeaveOneOutDiagnostics& d = report.diagnostics;
    std::string text;
    json::Writer w(text);
    w.begin_object();
    w.key("diagnostics");
    w.begin_object();
    write_number(w, "average_variance", d.average_variance);
    write_number(w, "interval_coverage_95", d.interval_coverage_95);
    write_number(w, "mae", d.mae);
    write_number(w, "max_abs_standardized_error", d.max_abs_standardized_error);
    write_number(w, "mean_error", d.mean_error);
    write_number(w, "mean_standardized_error", d.mean_standardized_error);
    w.key("observation_count");
    w.write_integer(static_cast<std::uint64_t>(d.observation_count));
    write_number(w, "rmse", d.rmse);
    write_number(w, "rmse_standardized_error", d.rmse_standardized_error);
    w.end_object();
    w.key("predictions");
    w.begin_array();
    for (const auto& p : report.predictions) write_prediction(w, p);
    w.end_array();
    w.end_object();
    return text;
  });
}

void write_bins(json::Writer& w, const std::vector<fc::EmpiricalVariogramBin>& bins) {
  w.key("bins");
  w.begin_array();
  for (const auto& bin : bins) {
    w.begin_object();
    write_number(w, "lag_center", bin.lag_center);
    write_number(w, "lag_max", bin.lag_max);
    write_number(w, "lag_min", bin.lag_min);
    write_number(w, "mean_distance", bin.mean_distance);
    w.key("pair_count");
    w.write_integer(static_cast<std::uint64_t>(bin.pair_count));
    write_number(w, "semivariance", bin.semivariance);
    w.end_object();
  }
  w.end_array();
}

std::string empirical_variogram(std::vector<ObservationRow> observations, std::uint64_t bin_count,
                                std::optional<double> max_distance, double anisotropy_angle_degrees,
                                double anisotropy_scaling, std::string backend) {
  const auto points = kriging_observations(observations);
  return without_gil([&] {
    const auto bins = fc::empirical_variogram(points, bin_count, max_distance, anisotropy_angle_degrees,
                                              anisotropy_scaling, backend);
    std::string text;
    json::Writer w(text);
    w.begin_object();
    write_bins(w, bins);
    w.end_object();
    return text;
  });
}

// The keyword arguments of utility_ordinary_kriging_predict_detailed that give this configuration.
void write_config(json::Writer& w, const fc::OrdinaryKrigingConfig& config) {
  w.key("config");
  w.begin_object();
  write_number(w, "anisotropy_angle_degrees", config.anisotropy_angle_degrees);
  write_number(w, "anisotropy_scaling", config.anisotropy_scaling);
  w.key("drift");
  w.write_string(fc::kriging_drift_lower_name(config.drift));
  w.key("max_distance");
  if (config.max_distance) {
    w.write_double(*config.max_distance);
  } else {
    w.write_null();
  }
  w.key("max_neighbors");
  if (config.max_neighbors) {
    w.write_integer(static_cast<std::uint64_t>(*config.max_neighbors));
  } else {
    w.write_null();
  }
  w.key("min_neighbors");
  w.write_integer(static_cast<std::uint64_t>(config.min_neighbors));
  write_number(w, "nugget", config.nugget);
  write_number(w, "range", config.range);
  write_number(w, "sill", config.sill);
  w.key("variogram_model");
  w.write_string(fc::variogram_model_lower_name(config.variogram_model));
  w.end_object();
}

std::string fit_variogram(std::vector<ObservationRow> observations, std::optional<std::vector<std::string>> variogram_models,
                          std::optional<std::vector<double>> range_candidates,
                          std::optional<std::vector<double>> nugget_candidates,
                          std::optional<std::vector<double>> sill_candidates, std::uint64_t bin_count,
                          double anisotropy_angle_degrees, double anisotropy_scaling, std::string backend) {
  std::vector<fc::VariogramModel> models;
  if (variogram_models) {
    models.reserve(variogram_models->size());
    for (const std::string& name : *variogram_models) models.push_back(parse_variogram_model(name));
  }
  const auto points = kriging_observations(observations);
  const std::vector<double> ranges = range_candidates.value_or(std::vector<double>{});
  const std::vector<double> nuggets = nugget_candidates.value_or(std::vector<double>{});
  const std::vector<double> sills = sill_candidates.value_or(std::vector<double>{});
  return without_gil([&] {
    const fc::OrdinaryKrigingVariogramFit fit = fc::fit_ordinary_kriging_variogram(
        points, models, ranges, nuggets, sills, bin_count, anisotropy_angle_degrees, anisotropy_scaling, backend);
    std::string text;
    json::Writer w(text);
    w.begin_object();
    write_bins(w, fit.bins);
    write_config(w, fit.config);
    write_number(w, "weighted_sse", fit.weighted_sse);
    w.end_object();
    return text;
  });
}

// Every kriging setting after the rows, as utility_ordinary_kriging_predict_detailed and the
// leave-one-out functions take them.
std::vector<Arg> kriging_settings() {
  return {arg("range") = 1.0,
          arg("nugget") = spelled("1.0e-6", 1.0e-6),
          arg("sill") = 1.0,
          arg("variogram_model") = "exponential",
          arg("drift") = "ordinary",
          arg("anisotropy_angle_degrees") = 0.0,
          arg("anisotropy_scaling") = 1.0,
          arg("max_neighbors") = none,
          arg("min_neighbors") = 1,
          arg("max_distance") = none,
          arg("backend") = "cpu"};
}

const Function<&kriging_predict> predict_function("utility_ordinary_kriging_predict",
                                          {arg("observations"), arg("targets"), arg("range") = 1.0,
                                           arg("nugget") = spelled("1.0e-6", 1.0e-6), arg("backend") = "cpu"});
const Function<&predict_detailed> predict_detailed_function("utility_ordinary_kriging_predict_detailed",
                                                            with({arg("observations"), arg("targets")},
                                                                 kriging_settings()));
const Function<&leave_one_out> leave_one_out_function("utility_ordinary_kriging_leave_one_out",
                                                      with({arg("observations")}, kriging_settings()));
const Function<&leave_one_out_diagnostics> diagnostics_function("utility_ordinary_kriging_leave_one_out_diagnostics",
                                                                with({arg("observations")}, kriging_settings()));
const Function<&empirical_variogram> variogram_function(
    "utility_empirical_variogram",
    {arg("observations"), arg("bin_count") = 10, arg("max_distance") = none, arg("anisotropy_angle_degrees") = 0.0,
     arg("anisotropy_scaling") = 1.0, arg("backend") = "cpu"});
const Function<&fit_variogram> fit_function(
    "utility_fit_ordinary_kriging_variogram",
    {arg("observations"), arg("variogram_models") = none, arg("range_candidates") = none,
     arg("nugget_candidates") = none, arg("sill_candidates") = none, arg("bin_count") = 10,
     arg("anisotropy_angle_degrees") = 0.0, arg("anisotropy_scaling") = 1.0, arg("backend") = "cpu"});

}  // namespace

const FunctionDef& utility_ordinary_kriging_predict = predict_function;
const FunctionDef& utility_ordinary_kriging_predict_detailed = predict_detailed_function;
const FunctionDef& utility_ordinary_kriging_leave_one_out = leave_one_out_function;
const FunctionDef& utility_empirical_variogram = variogram_function;
const FunctionDef& utility_fit_ordinary_kriging_variogram = fit_function;
const FunctionDef& utility_ordinary_kriging_leave_one_out_diagnostics = diagnostics_function;

}  // namespace vantrel::py::geo

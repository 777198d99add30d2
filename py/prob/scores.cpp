// Scores of point, interval and distribution forecasts. Arguments are copied with the interpreter
// lock held; every score runs without it. The engine's failures reach Python as ValueError
// "invalid input: {}".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <vantrel/prob/scores/distribution_scores.hpp>
#include <vantrel/prob/scores/pit.hpp>
#include <vantrel/prob/scores/point_scores.hpp>

#include "frame/frame.h"
#include "geo/arguments.h"
#include "prob/prob.h"

namespace vantrel::py::prob {
namespace {

namespace engine = vantrel::prob;

using Values = std::vector<double>;
using Rows = std::vector<std::vector<double>>;
using Backend = std::optional<std::string>;
using Weights = std::optional<std::vector<double>>;
// (alpha, lower, upper): one central interval.
using IntervalTuple = geo::Tuple<double, std::vector<double>, std::vector<double>>;

double pinball_loss(Values actual, Values prediction, double quantile, Backend backend, Weights sample_weight) {
  return without_gil([&] {
    return engine::weighted_pinball_loss(actual, prediction, quantile, backend_view(backend),
                                         values_view(sample_weight));
  });
}

double interval_coverage(Values actual, Values lower, Values upper, Backend backend, Weights sample_weight) {
  return without_gil([&] {
    return engine::interval_coverage_rate(actual, lower, upper, backend_view(backend), values_view(sample_weight));
  });
}

double mean_interval_width(Values lower, Values upper, Backend backend, Weights sample_weight) {
  return without_gil(
      [&] { return engine::mean_interval_width(lower, upper, backend_view(backend), values_view(sample_weight)); });
}

double brier_score(Values targets, Values probabilities, Backend backend, Weights sample_weight) {
  return without_gil([&] {
    return engine::weighted_brier_score(targets, probabilities, backend_view(backend), values_view(sample_weight));
  });
}

double crps_approximation(Values actual, Values quantiles, Rows predictions, Backend backend) {
  return without_gil(
      [&] { return engine::crps_from_quantiles(actual, quantiles, engine::RowsView(predictions), backend_view(backend)); });
}

double weighted_interval_score(Values actual, Values median, std::vector<IntervalTuple> intervals, Backend backend) {
  std::vector<engine::CentralInterval> central;
  central.reserve(intervals.size());
  for (const IntervalTuple& interval : intervals) {
    central.push_back(engine::CentralInterval{interval.get<0>(), interval.get<1>(), interval.get<2>()});
  }
  return without_gil(
      [&] { return engine::weighted_interval_score(actual, median, central, backend_view(backend)); });
}

std::string pit_bins(Values actual, Values quantiles, Rows predictions, std::uint64_t bins, Backend backend) {
  engine::PitHistogram histogram = without_gil([&] {
    return engine::pit_histogram(actual, quantiles, engine::RowsView(predictions), bins, backend_view(backend));
  });
  return engine::pit_histogram_json(histogram);
}

const Function<&pinball_loss> pinball_function("prob_pinball_loss_value",
                                               {arg("actual"), arg("prediction"), arg("quantile"),
                                                arg("backend") = none, arg("sample_weight") = none});
const Function<&interval_coverage> coverage_function("prob_interval_coverage_value",
                                                     {arg("actual"), arg("lower"), arg("upper"),
                                                      arg("backend") = none, arg("sample_weight") = none});
const Function<&mean_interval_width> width_function("prob_mean_interval_width_value",
                                                    {arg("lower"), arg("upper"), arg("backend") = none,
                                                     arg("sample_weight") = none});
const Function<&brier_score> brier_function("prob_brier_score_value",
                                            {arg("targets"), arg("probabilities"), arg("backend") = none,
                                             arg("sample_weight") = none});
const Function<&crps_approximation> crps_function("prob_crps_approximation_value",
                                                  {arg("actual"), arg("quantiles"), arg("predictions"),
                                                   arg("backend") = none});
const Function<&weighted_interval_score> wis_function("prob_weighted_interval_score_value",
                                                      {arg("actual"), arg("median"), arg("intervals"),
                                                       arg("backend") = none});
const Function<&pit_bins> pit_function("prob_pit_bins_value", {arg("actual"), arg("quantiles"), arg("predictions"),
                                                               arg("bins"), arg("backend") = none});

}  // namespace

const FunctionDef& prob_pinball_loss_value = pinball_function;
const FunctionDef& prob_interval_coverage_value = coverage_function;
const FunctionDef& prob_mean_interval_width_value = width_function;
const FunctionDef& prob_brier_score_value = brier_function;
const FunctionDef& prob_crps_approximation_value = crps_function;
const FunctionDef& prob_weighted_interval_score_value = wis_function;
const FunctionDef& prob_pit_bins_value = pit_function;

}  // namespace vantrel::py::prob

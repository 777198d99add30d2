// Conformal residual quantiles (split, weighted, per group, per rolling origin, per query location)
// and the benchmark calibration report. Only the nearest-neighbour variant, whose distance work
// grows with queries times calibration rows, runs without the interpreter lock.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <vantrel/json/writer.hpp>
#include <vantrel/prob/conformal/nearest_conformal.hpp>
#include <vantrel/prob/conformal/split_conformal.hpp>
#include <vantrel/prob/scores/calibration_report.hpp>

#include "frame/frame.h"
#include "prob/prob.h"

namespace vantrel::py::prob {
namespace {

namespace engine = vantrel::prob;

using Values = std::vector<double>;
using Labels = std::vector<std::string>;

engine::ConformalSplitLayout layout_of(std::uint64_t train_end_exclusive, std::uint64_t calibration_start,
                                       std::uint64_t calibration_end_exclusive, std::uint64_t test_start) {
  return engine::ConformalSplitLayout{train_end_exclusive, calibration_start, calibration_end_exclusive, test_start};
}

double split_quantile(Values actual, Values prediction, double alpha, std::uint64_t train_end_exclusive,
                      std::uint64_t calibration_start, std::uint64_t calibration_end_exclusive,
                      std::uint64_t test_start) {
  return engine::split_conformal_residual_quantile(
      actual, prediction, layout_of(train_end_exclusive, calibration_start, calibration_end_exclusive, test_start),
      alpha);
}

double weighted_quantile(Values actual, Values prediction, Values weights, double alpha,
                         std::uint64_t train_end_exclusive, std::uint64_t calibration_start,
                         std::uint64_t calibration_end_exclusive, std::uint64_t test_start) {
  return engine::weighted_conformal_residual_quantile(
      actual, prediction, weights, alpha,
      layout_of(train_end_exclusive, calibration_start, calibration_end_exclusive, test_start));
}

// A compact JSON object, one member per label in byte order.
std::string group_quantiles(Values actual, Values prediction, Labels groups, double alpha,
                            std::uint64_t train_end_exclusive, std::uint64_t calibration_start,
                            std::uint64_t calibration_end_exclusive, std::uint64_t test_start) {
  const std::map<std::string, double> quantiles = engine::group_conformal_residual_quantiles(
      actual, prediction, groups, alpha,
      layout_of(train_end_exclusive, calibration_start, calibration_end_exclusive, test_start));
  std::string text;
  json::Writer writer(text);
  writer.begin_object();
  for (const auto& [label, quantile] : quantiles) {
    writer.key(label);
    writer.write_double(quantile);
  }
  writer.end_object();
  return text;
}

std::vector<double> rolling_origin_quantiles(Values actual, Values prediction, std::vector<std::uint64_t> cutoffs,
                                             double alpha) {
  return engine::rolling_origin_conformal_residual_quantiles(actual, prediction, cutoffs, alpha);
}

std::vector<double> nearest_quantiles(Values actual, Values prediction, Values calibration_x, Values calibration_y,
                                      Values query_x, Values query_y, std::uint64_t neighbor_count, double alpha,
                                      std::uint64_t train_end_exclusive, std::uint64_t calibration_start,
                                      std::uint64_t calibration_end_exclusive, std::uint64_t test_start,
                                      std::optional<std::string> backend) {
  const engine::ConformalSplitLayout layout =
      layout_of(train_end_exclusive, calibration_start, calibration_end_exclusive, test_start);
  return without_gil([&] {
    return engine::nearest_conformal_residual_quantiles(actual, prediction, calibration_x, calibration_y, query_x,
                                                        query_y, neighbor_count, layout, alpha, backend_view(backend));
  });
}

std::string calibration_report(Values actual, Values lower, Values upper, std::vector<std::uint64_t> horizons,
                               Labels spatial_blocks, std::optional<double> residual_morans_i_after_calibration) {
  return engine::benchmark_calibration_report_json(engine::benchmark_calibration_report(
      actual, lower, upper, horizons, spatial_blocks, residual_morans_i_after_calibration));
}

// The four positions of the split layout follow the leading arguments.
std::vector<Arg> with_layout(std::vector<Arg> head) {
  for (const char* name : {"train_end_exclusive", "calibration_start", "calibration_end_exclusive", "test_start"}) {
    head.push_back(arg(name));
  }
  return head;
}

const Function<&split_quantile> split_function("prob_split_conformal_residual_quantile_value",
                                               with_layout({arg("actual"), arg("prediction"), arg("alpha")}));
const Function<&weighted_quantile> weighted_function(
    "prob_weighted_conformal_residual_quantile_value",
    with_layout({arg("actual"), arg("prediction"), arg("weights"), arg("alpha")}));
const Function<&group_quantiles> group_function(
    "prob_group_conformal_residual_quantiles_value",
    with_layout({arg("actual"), arg("prediction"), arg("groups"), arg("alpha")}));
const Function<&rolling_origin_quantiles> rolling_function(
    "prob_rolling_origin_conformal_residual_quantiles_value",
    {arg("actual"), arg("prediction"), arg("cutoffs"), arg("alpha")});
const Function<&nearest_quantiles> nearest_function(
    "prob_nearest_conformal_residual_quantiles_value",
    {arg("actual"), arg("prediction"), arg("calibration_x"), arg("calibration_y"), arg("query_x"), arg("query_y"),
     arg("neighbor_count"), arg("alpha"), arg("train_end_exclusive"), arg("calibration_start"),
     arg("calibration_end_exclusive"), arg("test_start"), arg("backend") = none});
const Function<&calibration_report> calibration_report_function(
    "prob_benchmark_calibration_report_fields_value",
    {arg("actual"), arg("lower"), arg("upper"), arg("horizons"), arg("spatial_blocks"),
     arg("residual_morans_i_after_calibration") = none});

}  // namespace

const FunctionDef& prob_split_conformal_residual_quantile_value = split_function;
const FunctionDef& prob_weighted_conformal_residual_quantile_value = weighted_function;
const FunctionDef& prob_group_conformal_residual_quantiles_value = group_function;
const FunctionDef& prob_rolling_origin_conformal_residual_quantiles_value = rolling_function;
const FunctionDef& prob_nearest_conformal_residual_quantiles_value = nearest_function;
const FunctionDef& prob_benchmark_calibration_report_fields_value = calibration_report_function;

}  // namespace vantrel::py::prob

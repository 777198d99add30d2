// prob_conditional_flow_fit_value, prob_conditional_flow_predict_value and
// prob_diffusion_scenario_generate_value: a conditional residual distribution head fitted on
// hidden feature rows and used for new rows (the fitted head lives only in the JSON text the
// caller keeps), and diffused scenarios of a point forecast over graph nodes.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vantrel/prob/diffusion/scenarios.hpp>
#include <vantrel/prob/error.hpp>
#include <vantrel/prob/flow/fit.hpp>
#include <vantrel/prob/flow/prediction.hpp>

#include "forecasting/conversions.h"
#include "frame/frame.h"
#include "sequence/sequence.h"

namespace vantrel::py::sequence {
namespace {

using Rows = std::vector<std::vector<double>>;
// (source column, target column, weight).
using EdgeTuple = forecasting::Tuple<std::uint64_t, std::uint64_t, double>;

std::optional<std::string_view> backend_name(const std::optional<std::string>& backend) {
  if (!backend) return std::nullopt;
  return std::string_view(*backend);
}

// The operation without the interpreter lock; its failures shown as invalid input.
template <class Work>
std::string scoring_job(Work&& work) {
  try {
    return without_gil(std::forward<Work>(work));
  } catch (const vantrel::prob::ProbError& error) {
    throw value_error_from_string("invalid input: " + error.message());
  }
}

std::string flow_fit(Rows hidden, std::vector<double> residuals, std::vector<double> quantiles,
                     std::uint64_t sample_count, std::optional<std::string> backend) {
  return scoring_job([&] {
    return vantrel::prob::fit_conditional_flow_json(hidden, residuals, quantiles, sample_count, backend_name(backend));
  });
}

std::string flow_predict(std::string artifact_json, Rows hidden, std::optional<std::vector<double>> actual) {
  return scoring_job([&] {
    std::optional<std::span<const double>> observed;
    if (actual) observed = std::span<const double>(*actual);
    return vantrel::prob::predict_conditional_flow_json(artifact_json, hidden, observed);
  });
}

std::string diffusion_scenarios(Rows point_forecast, std::vector<EdgeTuple> edges, std::uint64_t scenario_count,
                                std::uint64_t diffusion_steps, double shock_scale, std::optional<std::string> backend) {
  std::vector<vantrel::prob::DiffusionEdge> links;
  links.reserve(edges.size());
  for (EdgeTuple& edge : edges) {
    links.push_back(vantrel::prob::DiffusionEdge{edge.get<0>(), edge.get<1>(), edge.get<2>()});
  }
  return scoring_job([&] {
    return vantrel::prob::generate_diffusion_scenarios_json(point_forecast, links, scenario_count, diffusion_steps,
                                                            shock_scale, backend_name(backend));
  });
}

const Function<&flow_fit> flow_fit_function(
    "prob_conditional_flow_fit_value",
    {arg("hidden"), arg("residuals"), arg("quantiles"), arg("sample_count"), arg("backend") = none});
const Function<&flow_predict> flow_predict_function("prob_conditional_flow_predict_value",
                                                    {arg("artifact_json"), arg("hidden"), arg("actual") = none});
const Function<&diffusion_scenarios> diffusion_function(
    "prob_diffusion_scenario_generate_value",
    {arg("point_forecast"), arg("edges"), arg("scenario_count"), arg("diffusion_steps"), arg("shock_scale"),
     arg("backend") = none});

}  // namespace

const FunctionDef& prob_conditional_flow_fit_value = flow_fit_function;
const FunctionDef& prob_conditional_flow_predict_value = flow_predict_function;
const FunctionDef& prob_diffusion_scenario_generate_value = diffusion_function;

}  // namespace vantrel::py::sequence

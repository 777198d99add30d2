// The geo-causal designs from Python: a panel of geographic units given as row tuples and
// unit-to-unit weight triples, validated with the interpreter lock held, then the design.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vantrel/accel/matrix.hpp>
#include <vantrel/geo_causal/design.hpp>
#include <vantrel/geo_causal/panel.hpp>
#include <vantrel/geo_causal/placebo.hpp>
#include <vantrel/geo_causal/representation.hpp>
#include <vantrel/geo_causal/spillover.hpp>
#include <vantrel/geo_causal/synthetic_did.hpp>
#include <vantrel/json/json.hpp>

#include "frame/frame.h"
#include "geo/arguments.h"
#include "geo/geo.h"

namespace vantrel::py::geo {
namespace {

namespace gc = geo_causal;

// (unit_id, time, outcome, treated, covariates, latitude, longitude, label)
using PanelRow = Tuple<std::string, std::string, double, Flag, TextKeyMap<double>, std::optional<double>,
                       std::optional<double>, std::optional<std::string>>;
// (from unit, to unit, weight)
using WeightTriple = Tuple<std::string, std::string, double>;
using Backend = std::optional<std::string>;

gc::GeoCausalPanel build_panel(std::vector<PanelRow>& rows, std::vector<WeightTriple>& spatial_weights) {
  std::vector<gc::GeoCausalRow> panel_rows;
  panel_rows.reserve(rows.size());
  for (PanelRow& row : rows) {
    auto& [unit_id, time, outcome, treated, covariates, latitude, longitude, label] = row.values;
    panel_rows.push_back(gc::GeoCausalRow{std::move(unit_id), std::move(time), outcome, treated.value,
                                          std::move(covariates.values), latitude, longitude, std::move(label)});
  }
  std::vector<gc::GeoCausalSpatialWeight> weights;
  weights.reserve(spatial_weights.size());
  for (WeightTriple& triple : spatial_weights) {
    auto& [from_unit, to_unit, weight] = triple.values;
    weights.push_back(gc::GeoCausalSpatialWeight{std::move(from_unit), std::move(to_unit), weight});
  }
  return gc::build_geo_causal_panel(std::move(panel_rows), std::move(weights));
}

// Writing or re-reading a result the engine itself produced cannot fail; if it ever did, the
// failure belongs to this call, not to the caller's input.
template <class Work>
std::string json_result(Work&& work) {
  try {
    return work();
  } catch (const json::JsonError& error) {
    throw runtime_error_from_string(error.what());
  }
}

std::string synthetic_did_summary(std::vector<PanelRow> rows, std::vector<WeightTriple> spatial_weights,
                                  std::string intervention_time, std::uint64_t seed, std::uint64_t placebo_n,
                                  Backend backend) {
  gc::GeoCausalPanel panel = build_panel(rows, spatial_weights);
  return without_gil([&] {
    gc::SyntheticDIDEstimator estimator =
        gc::new_synthetic_did_estimator(std::move(intervention_time), seed, backend_view(backend));
    gc::fit_synthetic_did_estimator(estimator, std::move(panel));
    // The estimates are kept in the fit, where the summary reports them.
    if (placebo_n > 0) gc::synthetic_did_placebo_tests(estimator, placebo_n);
    const std::string summary = gc::synthetic_did_summary_json(estimator);
    return json_result([&] {
      json::Value document = json::parse(summary);
      if (!document.is_object()) throw std::logic_error("synthetic DID summary is not a JSON object");
      document.as_object().insert_or_assign("backend_requested", estimator.backend().requested);
      document.as_object().insert_or_assign("backend_selected", estimator.backend().selected);
      std::string text;
      json::Writer(text, json::Layout::Pretty).write_value(document);
      return text;
    });
  });
}

std::string design_summary(std::vector<PanelRow> rows, std::vector<WeightTriple> spatial_weights,
                           std::string intervention_time, std::uint64_t seed, std::uint64_t candidate_count,
                           std::uint64_t placebo_n, Backend backend) {
  const gc::GeoCausalPanel panel = build_panel(rows, spatial_weights);
  return without_gil([&] {
    const gc::GeoExperimentDesigner designer{std::move(intervention_time), seed};
    const gc::GeoExperimentDesignSummary summary =
        gc::geo_experiment_design_summary(designer, panel, candidate_count, placebo_n, backend_view(backend));
    return json_result([&] { return gc::design_summary_json(summary); });
  });
}

std::vector<double> spatial_placebos(std::vector<PanelRow> rows, std::vector<WeightTriple> spatial_weights,
                                     std::string intervention_time, std::uint64_t seed, std::uint64_t n,
                                     Backend backend) {
  gc::GeoCausalPanel panel = build_panel(rows, spatial_weights);
  return without_gil([&] {
    return gc::run_spatial_placebos(std::move(intervention_time), seed, std::move(panel), n, backend_view(backend));
  });
}

// The diagnostics keep the interpreter lock throughout: one pass over the weights and the
// treated-control distances.
std::string spillover_diagnostics(std::vector<PanelRow> rows, std::vector<WeightTriple> spatial_weights,
                                  Backend backend) {
  const gc::GeoCausalPanel panel = build_panel(rows, spatial_weights);
  const gc::SpilloverDiagnostics diagnostics = gc::diagnose_spillovers(panel, backend_view(backend));
  return json_result([&] { return gc::spillover_diagnostics_json(diagnostics); });
}

std::string representation_report(std::vector<std::vector<double>> features, std::vector<double> outcomes,
                                  std::vector<std::string> regions, std::string heldout_region, Backend backend) {
  return without_gil([&] {
    const accel::Matrix<double> matrix = accel::matrix_from_rows(features);
    return gc::representation_report_json(matrix.view(), outcomes, regions, heldout_region, backend_view(backend));
  });
}

const Function<&synthetic_did_summary> synthetic_did_function(
    "geo_causal_synthetic_did_summary", {arg("rows"), arg("spatial_weights"), arg("intervention_time"), arg("seed"),
                                         arg("placebo_n"), arg("backend") = none});
const Function<&design_summary> design_function("geo_causal_design_summary",
                                                {arg("rows"), arg("spatial_weights"), arg("intervention_time"),
                                                 arg("seed"), arg("candidate_count"), arg("placebo_n"),
                                                 arg("backend") = none});
const Function<&spatial_placebos> placebos_function("geo_causal_spatial_placebos",
                                                    {arg("rows"), arg("spatial_weights"), arg("intervention_time"),
                                                     arg("seed"), arg("n"), arg("backend") = none});
const Function<&spillover_diagnostics> spillover_function("geo_causal_spillover_diagnostics",
                                                          {arg("rows"), arg("spatial_weights"), arg("backend") = none});
const Function<&representation_report> representation_function(
    "geo_causal_representation_report_value",
    {arg("features"), arg("outcomes"), arg("regions"), arg("heldout_region"), arg("backend") = none});

}  // namespace

const FunctionDef& geo_causal_synthetic_did_summary = synthetic_did_function;
const FunctionDef& geo_causal_design_summary = design_function;
const FunctionDef& geo_causal_spatial_placebos = placebos_function;
const FunctionDef& geo_causal_spillover_diagnostics = spillover_function;
const FunctionDef& geo_causal_representation_report_value = representation_function;

}  // namespace vantrel::py::geo

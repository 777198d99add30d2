#include <algorithm>
#include <cmath>
#include <utility>

#include "accelerated.hpp"
#include "panel_layout.hpp"
#include "placebo_steps.hpp"
#include "spillover_steps.hpp"
#include "synthetic_did_steps.hpp"
#include "vantrel/geo_causal/design.hpp"
#include "vantrel/geo_causal/error.hpp"

namespace vantrel::geo_causal {

namespace {

// Orders by distance, then exposure, then id. Values that cannot be ordered (NaN) count as equal
// at their level; the stable sort keeps such a comparison memory-safe and deterministic.
bool ranks_before(const DesignCandidate& a, const DesignCandidate& b) {
  if (a.pre_period_mean_distance < b.pre_period_mean_distance) return true;
  if (b.pre_period_mean_distance < a.pre_period_mean_distance) return false;
  if (a.weight_exposure < b.weight_exposure) return true;
  if (b.weight_exposure < a.weight_exposure) return false;
  return a.unit_id < b.unit_id;
}

std::vector<DesignCandidate> rank_candidates(const detail::PanelLayout& layout, std::string_view intervention_time) {
  const std::vector<GeoCausalRow>& rows = layout.rows();
  const std::size_t unit_count = layout.units().size();
  const std::size_t pre_times = layout.times_before(intervention_time);
  std::vector<double> unit_sum(unit_count, 0.0);
  std::vector<std::size_t> unit_rows(unit_count, 0);
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (layout.row_time(i) >= pre_times) continue;
    sum += rows[i].outcome;
    ++count;
    unit_sum[layout.row_unit(i)] += rows[i].outcome;
    ++unit_rows[layout.row_unit(i)];
  }
  if (count == 0) throw_invalid_input("design requires pre-period rows before intervention_time");
  const double overall = sum / static_cast<double>(count);

  std::vector<double> exposure(unit_count, -0.0);
  for (const GeoCausalSpatialWeight& link : layout.panel().spatial_weights()) {
    const std::optional<std::size_t> from = layout.find_unit(link.from_unit);
    const std::optional<std::size_t> to = layout.find_unit(link.to_unit);
    if (from) exposure[*from] += link.weight;
    // A self-link counts once.
    if (to && to != from) exposure[*to] += link.weight;
  }

  std::vector<DesignCandidate> candidates;
  candidates.reserve(unit_count);
  for (std::size_t u = 0; u < unit_count; ++u) {
    const double mean = unit_rows[u] == 0 ? 0.0 : unit_sum[u] / static_cast<double>(unit_rows[u]);
    candidates.push_back({std::string(layout.units()[u]), std::fabs(mean - overall), exposure[u]});
  }
  std::stable_sort(candidates.begin(), candidates.end(), ranks_before);
  return candidates;
}

// Population standard deviation of the placebo effects, scaled to the treated pre-period level.
double detectable_lift(const std::vector<double>& placebos, double pre_treated_mean) {
  const std::size_t m = placebos.size();
  if (m < 2) return 0.0;
  double sum = 0.0;
  for (const double x : placebos) sum += x;
  const double mean = sum / static_cast<double>(m);
  double squares = 0.0;
  for (const double x : placebos) {
    const double d = x - mean;
    squares += d * d;
  }
  const double deviation = std::sqrt(squares / static_cast<double>(m));
  return 1.96 * deviation / std::max(std::fabs(pre_treated_mean), 1e-9);
}

}  // namespace

std::vector<DesignCandidate> rank_design_candidates(const GeoCausalPanel& panel, std::string_view intervention_time) {
  const detail::PanelLayout layout(panel);
  return rank_candidates(layout, intervention_time);
}

GeoExperimentDesignSummary geo_experiment_design_summary(const GeoExperimentDesigner& designer,
                                                         const GeoCausalPanel& panel, std::size_t candidate_count,
                                                         std::size_t placebo_count,
                                                         std::optional<std::string_view> backend) {
  const accel::BackendSelection selection =
      detail::select_backend(backend.value_or(std::string_view("cpu")), accel::AcceleratorOperation::Affine);
  if (candidate_count == 0) throw_invalid_input("candidate_count must be positive");
  const detail::PanelLayout layout(panel);
  std::vector<DesignCandidate> ranked = rank_candidates(layout, designer.intervention_time);
  ranked.resize(std::min(candidate_count, ranked.size()));

  GeoExperimentDesignSummary summary;
  for (DesignCandidate& candidate : ranked) summary.candidate_test_geos.push_back(std::move(candidate.unit_id));
  const std::vector<std::string_view> chosen(summary.candidate_test_geos.begin(), summary.candidate_test_geos.end());

  // The candidates' spillover warnings are the warnings the estimate would find for the same
  // treated list, so they are diagnosed once and passed as its extra warnings.
  std::vector<std::string> warnings = detail::spillover_warnings_cpu(layout, chosen);
  detail::DidEstimate estimate = detail::estimate_did(layout, designer.intervention_time, chosen, selection);
  const double pre_treated_mean = estimate.pre_treated_mean;
  summary.balance_score = std::fabs(estimate.pre_treated_mean - estimate.pre_synthetic_mean);
  SyntheticDIDFit fit = detail::fit_record(layout, std::move(estimate), std::move(warnings));

  const std::vector<std::string_view> sorted_chosen = detail::sort_distinct(chosen);
  std::vector<std::string_view> controls;
  for (std::string_view unit : layout.units()) {
    if (!detail::contains(sorted_chosen, unit)) controls.push_back(unit);
  }
  const std::size_t placebos = controls.size() > chosen.size() ? placebo_count : 0;
  summary.placebo_estimates = detail::placebo_effects(layout, designer.intervention_time, controls, chosen.size(),
                                                      designer.seed, placebos, selection);

  summary.metadata = {{"backend_requested", selection.requested},
                      {"backend_selected", selection.selected},
                      {"accelerated_operation", "affine"}};
  summary.estimated_detectable_lift = detectable_lift(summary.placebo_estimates, pre_treated_mean);
  summary.assumptions = std::move(fit.assumptions);
  summary.warnings = std::move(fit.warnings);
  return summary;
}

}  // namespace vantrel::geo_causal

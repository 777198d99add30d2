#pragma once

// Experiment design: rank every unit of a panel as a candidate test geo, estimate with the
// best-ranked candidates as the treated units, run seeded placebos for them and report a balance
// score and the smallest lift the design could detect.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/geo_causal/panel.hpp"

namespace vantrel::geo_causal {

struct GeoExperimentDesigner {
  std::string intervention_time;
  std::uint64_t seed = 0;  // placebo i draws with seed + i
};

struct DesignCandidate {
  std::string unit_id;
  double pre_period_mean_distance = 0.0;  // |unit pre-period mean - overall pre-period mean|
  double weight_exposure = -0.0;          // spatial weight touching the unit at either end
};

struct GeoExperimentDesignSummary {
  std::vector<std::string> candidate_test_geos;  // best-ranked first
  double balance_score = 0.0;                    // |pre_treated_mean - pre_synthetic_mean|
  double estimated_detectable_lift = 0.0;        // 1.96 sd(placebos) / max(|pre_treated_mean|, 1e-9)
  std::vector<double> placebo_estimates;
  std::vector<std::string> assumptions;
  std::vector<std::string> warnings;
  std::map<std::string, std::string> metadata;  // backend_requested, backend_selected, accelerated_operation
};

// Every unit ordered by ascending pre-period mean distance, then ascending weight exposure, then
// unit id; treated flags play no part. A unit without pre-period rows has the pre-period mean
// 0.0. Throws "design requires pre-period rows before intervention_time".
std::vector<DesignCandidate> rank_design_candidates(const GeoCausalPanel& panel, std::string_view intervention_time);

// `backend` absent means "cpu" (resolved for the affine operation). Placebos run only when there
// are more controls than candidate test geos; otherwise the list is empty and the lift 0.
GeoExperimentDesignSummary geo_experiment_design_summary(const GeoExperimentDesigner& designer,
                                                         const GeoCausalPanel& panel, std::size_t candidate_count,
                                                         std::size_t placebo_count,
                                                         std::optional<std::string_view> backend);

// Pretty JSON with the keys in field order; metadata keys ascending.
std::string design_summary_json(const GeoExperimentDesignSummary& summary);

}  // namespace vantrel::geo_causal

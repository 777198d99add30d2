#pragma once

// The synthetic difference-in-differences estimate on a prepared panel layout, shared by the
// estimator's fit, its placebo tests and the experiment design.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "panel_layout.hpp"
#include "vantrel/accel/backend.hpp"
#include "vantrel/geo_causal/synthetic_did.hpp"

namespace vantrel::geo_causal::detail {

// Everything of an estimate except its warnings and text keys.
struct DidEstimate {
  double effect = 0.0;
  double treated_post_mean = 0.0;
  double synthetic_post_mean = 0.0;
  double pre_treated_mean = 0.0;
  double pre_synthetic_mean = 0.0;
  std::vector<std::size_t> controls;      // unit indices, ascending
  std::vector<double> control_weights;    // normalised, one per control
  std::vector<double> time_weights;       // normalised, one per pre-period time
};

// Steps 1 to 10 and 12 of the estimate: validation, periods, means, weights and the effect.
// `treated` holds distinct ids; ids that are not units of the panel match no row.
DidEstimate estimate_did(const PanelLayout& layout, std::string_view intervention_time,
                         std::span<const std::string_view> treated, const accel::BackendSelection& backend);

// The fit record of an estimate with the given warnings (sorted and made distinct here).
SyntheticDIDFit fit_record(const PanelLayout& layout, DidEstimate estimate, std::vector<std::string> warnings);

// The whole estimate: the DID, then the spillover warnings of `treated` on the CPU joined by
// `extra_warnings`.
SyntheticDIDFit estimate_with_warnings(const PanelLayout& layout, std::string_view intervention_time,
                                       std::span<const std::string_view> treated,
                                       std::span<const std::string> extra_warnings,
                                       const accel::BackendSelection& backend);

}  // namespace vantrel::geo_causal::detail

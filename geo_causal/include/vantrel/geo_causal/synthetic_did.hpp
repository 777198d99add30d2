#pragma once

// The synthetic difference-in-differences estimator of this library. Observations are split at
// an intervention time into a pre-period (times ordered strictly before it) and a post-period
// (the intervention time and later). Each control unit is weighted by the inverse distance of its
// pre-period mean outcome from the treated units' pre-period mean; the effect is the
// difference-in-differences of the treated units against this weighted synthetic control.
// Uniform time weights are reported but enter no mean.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/geo_causal/panel.hpp"

namespace vantrel::geo_causal {

inline constexpr std::array<std::string_view, 4> synthetic_did_assumptions = {
    "causal interpretation requires no unmeasured shocks that differentially affect treated geos after intervention",
    "control geos must represent untreated counterfactual behavior for marketing lift, policy rollout, store "
    "opening, or network-change analyses",
    "spatial spillovers from treated to control geos are assumed absent or small enough to diagnose with reported "
    "warnings",
    "reported effects are causal panel estimates, not forecasts or prediction accuracy claims",
};

struct SyntheticDIDFit {
  // (treated_post_mean - pre_treated_mean) - (synthetic_post_mean - pre_synthetic_mean)
  double effect = 0.0;
  double treated_post_mean = 0.0;
  double synthetic_post_mean = 0.0;
  double pre_treated_mean = 0.0;
  double pre_synthetic_mean = 0.0;
  std::map<std::string, double> unit_weights;  // control unit -> normalised weight
  std::map<std::string, double> time_weights;  // pre-period time -> normalised weight
  std::vector<double> placebo_estimates;       // empty after a fit; filled by the placebo tests
  std::vector<std::string> assumptions;        // synthetic_did_assumptions, in order
  std::vector<std::string> warnings;           // spillover warnings, ascending, distinct
};

// Settings, backend selection and the last successful fit with its panel.
class SyntheticDIDEstimator {
 public:
  const std::string& intervention_time() const noexcept { return intervention_time_; }
  std::uint64_t seed() const noexcept { return seed_; }
  const accel::BackendSelection& backend() const noexcept { return backend_; }
  // Both present after a successful fit, both absent before.
  const GeoCausalPanel* panel() const noexcept { return panel_ ? &*panel_ : nullptr; }
  const SyntheticDIDFit* fit() const noexcept { return fit_ ? &*fit_ : nullptr; }

 private:
  friend SyntheticDIDEstimator new_synthetic_did_estimator(std::string intervention_time, std::uint64_t seed,
                                                           std::optional<std::string_view> backend);
  friend void fit_synthetic_did_estimator(SyntheticDIDEstimator& estimator, GeoCausalPanel panel);
  friend std::vector<double> synthetic_did_placebo_tests(SyntheticDIDEstimator& estimator, std::size_t n);

  SyntheticDIDEstimator(std::string intervention_time, std::uint64_t seed, accel::BackendSelection backend);

  std::string intervention_time_;
  std::uint64_t seed_ = 0;
  accel::BackendSelection backend_;
  std::optional<GeoCausalPanel> panel_;
  std::optional<SyntheticDIDFit> fit_;
};

// `backend` absent means "cpu"; it is resolved for the affine operation and a refusal is thrown
// as GeoCausalError with the accelerator's message. The intervention time is checked by the fit.
SyntheticDIDEstimator new_synthetic_did_estimator(std::string intervention_time, std::uint64_t seed,
                                                  std::optional<std::string_view> backend);

// Estimates on the panel's own treated units. On success the estimator keeps the panel and the
// fit (placebo estimates cleared); on failure it keeps its earlier state.
void fit_synthetic_did_estimator(SyntheticDIDEstimator& estimator, GeoCausalPanel panel);

// The estimate behind the fit, the placebo tests and the design summary. `treated`, when given,
// is a list of distinct unit ids that replaces the panel's treated units; `extra_warnings` join
// the spillover warnings. Weighted sums of 16384 values or more run on `backend`, smaller ones on
// the CPU. Throws GeoCausalError.
SyntheticDIDFit estimate_synthetic_did(const GeoCausalPanel& panel, std::string_view intervention_time,
                                       std::optional<std::span<const std::string>> treated,
                                       std::span<const std::string> extra_warnings,
                                       const accel::BackendSelection& backend);

// Pretty JSON of the current fit, placebo estimates included; "SyntheticDIDEstimator must be fit
// first" without one.
std::string synthetic_did_summary_json(const SyntheticDIDEstimator& estimator);

}  // namespace vantrel::geo_causal

#include <algorithm>
#include <string>
#include <utility>

#include "accelerated.hpp"
#include "placebo_steps.hpp"
#include "synthetic_did_steps.hpp"
#include "vantrel/accel/capacity.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/accel/parallel.hpp"
#include "vantrel/geo_causal/error.hpp"
#include "vantrel/geo_causal/placebo.hpp"

namespace vantrel::geo_causal {

std::uint64_t placebo_unit_hash(std::uint64_t seed, std::string_view unit_id) {
  std::uint64_t h = seed ^ 0x9e3779b97f4a7c15ULL;
  for (const char c : unit_id) {
    h = h * 0x5851f42d4c957f2dULL + 0x14057b7ef767814fULL + static_cast<unsigned char>(c);
  }
  // Up to here the seed only adds the same offset to the hash of every id of one length, which
  // leaves their order, and so the draw, nearly the same for every seed; the SplitMix64 finaliser
  // spreads every bit of the sum over the whole hash.
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
  return h ^ (h >> 31);
}

namespace detail {

std::vector<std::size_t> draw_placebo_positions(std::span<const std::string_view> candidates, std::size_t k,
                                                std::uint64_t seed) {
  // (hash, position) is a total order equal to a stable sort by hash, so only the first k need
  // to be put in order.
  std::vector<std::pair<std::uint64_t, std::size_t>> keyed(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) keyed[i] = {placebo_unit_hash(seed, candidates[i]), i};
  const std::size_t take = std::min(k, keyed.size());
  std::partial_sort(keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t>(take), keyed.end());
  std::vector<std::size_t> drawn(take);
  for (std::size_t i = 0; i < take; ++i) drawn[i] = keyed[i].second;
  return drawn;
}

std::vector<double> placebo_effects(const PanelLayout& layout, std::string_view intervention_time,
                                    std::span<const std::string_view> controls, std::size_t draw_count,
                                    std::uint64_t seed, std::size_t n, const accel::BackendSelection& backend) {
  // The estimates are returned and kept in the fit.
  accel::require_capacity("placebo count " + std::to_string(n), {2, n}, sizeof(double));
  std::vector<double> effects(n);
  auto run = [&](std::size_t i) {
    const std::vector<std::size_t> positions = draw_placebo_positions(controls, draw_count, seed + i);
    std::vector<std::string_view> treated;
    treated.reserve(positions.size());
    for (const std::size_t p : positions) treated.push_back(controls[p]);
    effects[i] = estimate_did(layout, intervention_time, treated, backend).effect;
  };
  if (runs_on_cpu(backend) && n >= 2) {
    accel::for_each_index(n, 1, run);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      accel::check_interrupt();
      run(i);
    }
  }
  return effects;
}

}  // namespace detail

std::vector<std::string> draw_placebo_units(std::span<const std::string> candidates, std::size_t k,
                                            std::uint64_t seed) {
  const std::vector<std::string_view> views(candidates.begin(), candidates.end());
  std::vector<std::string> drawn;
  for (const std::size_t p : detail::draw_placebo_positions(views, k, seed)) drawn.push_back(candidates[p]);
  return drawn;
}

std::vector<double> synthetic_did_placebo_tests(SyntheticDIDEstimator& estimator, std::size_t n) {
  if (!estimator.fit_ || !estimator.panel_) throw_invalid_input("SyntheticDIDEstimator must be fit first");
  const detail::PanelLayout layout(*estimator.panel_);
  const std::vector<std::string_view> treated = layout.flagged_treated_units();
  std::vector<std::string_view> controls;
  for (std::string_view unit : layout.units()) {
    if (!std::binary_search(treated.begin(), treated.end(), unit)) controls.push_back(unit);
  }
  if (treated.empty() || treated.size() >= controls.size()) {
    throw_invalid_input("placebo tests require treated units and more control units than treated units");
  }
  std::vector<double> effects = detail::placebo_effects(layout, estimator.intervention_time_, controls, treated.size(),
                                                        estimator.seed_, n, estimator.backend_);
  std::vector<double> stored = effects;
  estimator.fit_->placebo_estimates.swap(stored);
  return effects;
}

std::vector<double> run_spatial_placebos(std::string intervention_time, std::uint64_t seed, GeoCausalPanel panel,
                                         std::size_t n, std::optional<std::string_view> backend) {
  SyntheticDIDEstimator estimator = new_synthetic_did_estimator(std::move(intervention_time), seed, backend);
  fit_synthetic_did_estimator(estimator, std::move(panel));
  return synthetic_did_placebo_tests(estimator, n);
}

}  // namespace vantrel::geo_causal

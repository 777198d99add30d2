#include <algorithm>
#include <cmath>
#include <utility>

#include "accelerated.hpp"
#include "spillover_steps.hpp"
#include "synthetic_did_steps.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/geo_causal/error.hpp"

namespace vantrel::geo_causal {

namespace detail {

namespace {

constexpr double kWeightFloor = 1e-6;

// Weighted sums through the accelerator's affine scores: one row holding the values, zero means,
// the weights and a zero intercept. The buffers live as long as one estimate.
class WeightedSums {
 public:
  explicit WeightedSums(const accel::BackendSelection& backend) : backend_(backend) {}

  void clear() {
    values_.clear();
    weights_.clear();
  }
  void add(double value, double weight) {
    values_.push_back(value);
    weights_.push_back(weight);
  }
  std::size_t size() const { return values_.size(); }

  // affine_weighted_mean: the weighted sum divided by `total`.
  double mean_over(double total) {
    const std::size_t n = values_.size();
    const accel::BackendSelection selection = workload_selection(backend_, n, accel::AcceleratorOperation::Affine);
    zeros_.assign(n, 0.0);
    const double intercept = 0.0;
    const std::vector<double> scores = reporting_accelerator_errors([&] {
      return accel::accelerator_affine_scores(selection, accel::MatrixView<double>{values_, 1, n}, zeros_, weights_,
                                              std::span<const double>(&intercept, 1));
    });
    return scores.front() / total;
  }

 private:
  const accel::BackendSelection& backend_;
  std::vector<double> values_;
  std::vector<double> weights_;
  std::vector<double> zeros_;
};

[[noreturn]] void missing_cells() { throw_invalid_input("panel is missing required unit/time observations"); }

// panel_cell_mean over the collected outcomes (each with weight 1.0).
double cell_mean(WeightedSums& sums) {
  if (sums.size() == 0) missing_cells();
  return sums.mean_over(static_cast<double>(sums.size()));
}

// Sums in ascending key order from negative zero; divides only by a positive sum.
void normalize_weights(std::vector<double>& weights) {
  double sum = -0.0;
  for (const double w : weights) sum += w;
  if (weights.empty() || !(sum > 0.0)) return;
  for (double& w : weights) w /= sum;
}

// Rows of every unit in `member` whose time index lies in [first, last).
double members_mean(const PanelLayout& layout, const std::vector<char>& member, std::size_t first, std::size_t last,
                    WeightedSums& sums) {
  sums.clear();
  const std::vector<GeoCausalRow>& rows = layout.rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::size_t t = layout.row_time(i);
    if (member[layout.row_unit(i)] && t >= first && t < last) sums.add(rows[i].outcome, 1.0);
  }
  return cell_mean(sums);
}

// weighted_synthetic_mean: unit-weighted mean over the rows of the weighted units whose time
// index lies in [first, last).
double synthetic_mean(const PanelLayout& layout, const std::vector<double>& unit_weight,
                      const std::vector<char>& weighted, std::size_t first, std::size_t last, WeightedSums& sums) {
  sums.clear();
  double total = 0.0;
  const std::vector<GeoCausalRow>& rows = layout.rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::size_t u = layout.row_unit(i);
    const std::size_t t = layout.row_time(i);
    if (weighted[u] && t >= first && t < last) {
      sums.add(rows[i].outcome, unit_weight[u]);
      total += unit_weight[u];
    }
  }
  if (total <= 0.0) throw_invalid_input("weighted synthetic control has no observations");
  return sums.mean_over(total);
}

}  // namespace

DidEstimate estimate_did(const PanelLayout& layout, std::string_view intervention_time,
                         std::span<const std::string_view> treated, const accel::BackendSelection& backend) {
  if (intervention_time.empty()) throw_invalid_input("intervention_time must be provided");
  if (treated.empty()) throw_invalid_input("at least one treated unit is required");
  const std::size_t unit_count = layout.units().size();
  std::vector<char> is_treated(unit_count, 0);
  for (std::string_view id : treated) {
    if (const std::optional<std::size_t> unit = layout.find_unit(id)) is_treated[*unit] = 1;
  }
  DidEstimate out;
  std::vector<char> is_control(unit_count, 0);
  for (std::size_t u = 0; u < unit_count; ++u) {
    if (!is_treated[u]) {
      is_control[u] = 1;
      out.controls.push_back(u);
    }
  }
  if (out.controls.empty()) throw_invalid_input("at least one control unit is required");
  const std::size_t pre_times = layout.times_before(intervention_time);
  const std::size_t time_count = layout.times().size();
  if (pre_times == 0 || pre_times == time_count) {
    throw_invalid_input("synthetic DID requires non-empty pre and post periods");
  }

  WeightedSums sums(backend);
  out.pre_treated_mean = members_mean(layout, is_treated, 0, pre_times, sums);

  std::vector<double> unit_weight(unit_count, 0.0);
  out.control_weights.reserve(out.controls.size());
  const std::vector<GeoCausalRow>& rows = layout.rows();
  for (const std::size_t c : out.controls) {
    sums.clear();
    for (const std::size_t i : layout.rows_of_unit(c)) {
      if (layout.row_time(i) < pre_times) sums.add(rows[i].outcome, 1.0);
    }
    const double control_mean = cell_mean(sums);
    out.control_weights.push_back(1.0 / (std::fabs(control_mean - out.pre_treated_mean) + kWeightFloor));
  }
  normalize_weights(out.control_weights);
  for (std::size_t k = 0; k < out.controls.size(); ++k) unit_weight[out.controls[k]] = out.control_weights[k];

  out.time_weights.assign(pre_times, 1.0 / static_cast<double>(pre_times));
  normalize_weights(out.time_weights);

  out.pre_synthetic_mean = synthetic_mean(layout, unit_weight, is_control, 0, pre_times, sums);
  out.treated_post_mean = members_mean(layout, is_treated, pre_times, time_count, sums);
  out.synthetic_post_mean = synthetic_mean(layout, unit_weight, is_control, pre_times, time_count, sums);
  out.effect = (out.treated_post_mean - out.pre_treated_mean) - (out.synthetic_post_mean - out.pre_synthetic_mean);
  return out;
}

SyntheticDIDFit fit_record(const PanelLayout& layout, DidEstimate estimate, std::vector<std::string> warnings) {
  SyntheticDIDFit fit;
  fit.effect = estimate.effect;
  fit.treated_post_mean = estimate.treated_post_mean;
  fit.synthetic_post_mean = estimate.synthetic_post_mean;
  fit.pre_treated_mean = estimate.pre_treated_mean;
  fit.pre_synthetic_mean = estimate.pre_synthetic_mean;
  for (std::size_t k = 0; k < estimate.controls.size(); ++k) {
    fit.unit_weights.emplace(std::string(layout.units()[estimate.controls[k]]), estimate.control_weights[k]);
  }
  for (std::size_t t = 0; t < estimate.time_weights.size(); ++t) {
    fit.time_weights.emplace(std::string(layout.times()[t]), estimate.time_weights[t]);
  }
  fit.assumptions.assign(synthetic_did_assumptions.begin(), synthetic_did_assumptions.end());
  std::sort(warnings.begin(), warnings.end());
  warnings.erase(std::unique(warnings.begin(), warnings.end()), warnings.end());
  fit.warnings = std::move(warnings);
  return fit;
}

SyntheticDIDFit estimate_with_warnings(const PanelLayout& layout, std::string_view intervention_time,
                                       std::span<const std::string_view> treated,
                                       std::span<const std::string> extra_warnings,
                                       const accel::BackendSelection& backend) {
  DidEstimate estimate = estimate_did(layout, intervention_time, treated, backend);
  std::vector<std::string> warnings = spillover_warnings_cpu(layout, treated);
  warnings.insert(warnings.end(), extra_warnings.begin(), extra_warnings.end());
  return fit_record(layout, std::move(estimate), std::move(warnings));
}

}  // namespace detail

SyntheticDIDEstimator::SyntheticDIDEstimator(std::string intervention_time, std::uint64_t seed,
                                             accel::BackendSelection backend)
    : intervention_time_(std::move(intervention_time)), seed_(seed), backend_(std::move(backend)) {}

SyntheticDIDEstimator new_synthetic_did_estimator(std::string intervention_time, std::uint64_t seed,
                                                  std::optional<std::string_view> backend) {
  accel::BackendSelection selection =
      detail::select_backend(backend.value_or(std::string_view("cpu")), accel::AcceleratorOperation::Affine);
  return SyntheticDIDEstimator(std::move(intervention_time), seed, std::move(selection));
}

void fit_synthetic_did_estimator(SyntheticDIDEstimator& estimator, GeoCausalPanel panel) {
  SyntheticDIDFit fit;
  {
    const detail::PanelLayout layout(panel);
    const std::vector<std::string_view> treated = layout.flagged_treated_units();
    fit = detail::estimate_with_warnings(layout, estimator.intervention_time_, treated, {}, estimator.backend_);
  }
  estimator.panel_ = std::move(panel);
  estimator.fit_ = std::move(fit);
}

SyntheticDIDFit estimate_synthetic_did(const GeoCausalPanel& panel, std::string_view intervention_time,
                                       std::optional<std::span<const std::string>> treated,
                                       std::span<const std::string> extra_warnings,
                                       const accel::BackendSelection& backend) {
  const detail::PanelLayout layout(panel);
  std::vector<std::string_view> treated_ids;
  if (treated) {
    treated_ids.assign(treated->begin(), treated->end());
  } else {
    treated_ids = layout.flagged_treated_units();
  }
  return detail::estimate_with_warnings(layout, intervention_time, treated_ids, extra_warnings, backend);
}

}  // namespace vantrel::geo_causal

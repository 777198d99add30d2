#include "vantrel/prob/flow/fit.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "backend.hpp"
#include "failure.hpp"
#include "vantrel/json/codec.hpp"
#include "vantrel/prob/validation.hpp"

namespace vantrel::prob {

namespace {

using accel::AcceleratorOperation;

void check_fit_inputs(RowsView hidden, std::span<const double> residuals, std::span<const double> quantiles,
                      std::uint64_t sample_count) {
  if (hidden.empty() || residuals.empty()) detail::fail("hidden and residuals must contain at least one row");
  if (hidden.size() != residuals.size()) detail::fail("hidden and residuals must have the same row count");
  const std::size_t width = hidden[0].size();
  for (std::size_t r = 0; r < hidden.size(); ++r) {
    if (width == 0 || hidden[r].size() != width) detail::fail("hidden must have a fixed positive width");
  }
  for (std::size_t r = 0; r < hidden.size(); ++r) check_finite_values(hidden[r], "hidden");
  check_finite_values(residuals, "residuals");
  if (quantiles.empty()) detail::fail("quantiles must contain at least one value");
  for (std::size_t i = 1; i < quantiles.size(); ++i) {
    if (!(quantiles[i] > quantiles[i - 1])) detail::fail("quantiles must be strictly increasing");
  }
  for (const double level : quantiles) check_alpha(level);
  if (sample_count == 0) detail::fail("sample_count must be positive");
}

}  // namespace

ConditionalFlowDistributionHead fit_conditional_flow_head(RowsView hidden, std::span<const double> residuals,
                                                          std::span<const double> quantiles, std::uint64_t sample_count,
                                                          std::optional<std::string_view> backend) {
  static constexpr std::array operations{AcceleratorOperation::Dense, AcceleratorOperation::Affine};
  accel::BackendSelection selection = detail::select_for_operations(backend, operations);
  check_fit_inputs(hidden, residuals, quantiles, sample_count);

  ConditionalFlowDistributionHead head;
  // A head whose numbers its own reader would refuse (they would be written as null) is never
  // handed out: each stored number is checked as soon as it exists.
  head.location_weights = fit_ridge_regression(hidden, residuals, selection);
  check_finite_values(head.location_weights, "location_weights");
  const std::vector<double> location = predict_linear_head(hidden, head.location_weights, selection);
  std::vector<double> scale_targets(residuals.size());
  for (std::size_t i = 0; i < residuals.size(); ++i) scale_targets[i] = std::log1p(std::fabs(residuals[i] - location[i]));
  head.scale_weights = fit_ridge_regression(hidden, scale_targets, selection);
  check_finite_values(head.scale_weights, "scale_weights");
  double squares = 0.0;
  for (const double r : residuals) squares += r * r;
  head.residual_scale = std::max(std::sqrt(squares / static_cast<double>(residuals.size())), 1e-9);
  if (!std::isfinite(head.residual_scale)) detail::fail("residual_scale must be finite");

  head.quantiles.assign(quantiles.begin(), quantiles.end());
  head.sample_count = sample_count;
  head.metadata = {
      {"architecture", "conditional_residual_sampler"},
      {"invertible_flow", "false"},
      {"sample_count", std::to_string(sample_count)},
      {"quantiles", json::to_string(head.quantiles)},
      {"backend_requested", selection.requested},
      {"backend_selected", selection.selected},
  };
  head.backend = std::move(selection);
  return head;
}

std::string fit_conditional_flow_json(RowsView hidden, std::span<const double> residuals,
                                      std::span<const double> quantiles, std::uint64_t sample_count,
                                      std::optional<std::string_view> backend) {
  return write_conditional_flow_head(fit_conditional_flow_head(hidden, residuals, quantiles, sample_count, backend));
}

}  // namespace vantrel::prob

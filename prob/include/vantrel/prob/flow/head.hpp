#pragma once

// The fitted conditional-flow head: a location-scale residual sampler (no invertible transform),
// exchanged with callers only as compact JSON text.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"

namespace vantrel::prob {

struct ConditionalFlowDistributionHead {
  std::vector<double> quantiles;          // levels of the marginal quantiles, as given to the fit
  std::uint64_t sample_count = 0;         // scenario samples per row at prediction
  std::vector<double> location_weights;   // intercept, then one coefficient per hidden feature
  std::vector<double> scale_weights;      // the same for ln(1 + |residual − location|)
  double residual_scale = 0.0;            // global scale of the residuals
  std::map<std::string, std::string> metadata;
  accel::BackendSelection backend;        // resolved at fit; its `selected` name drives prediction

  friend bool operator==(const ConditionalFlowDistributionHead&, const ConditionalFlowDistributionHead&) = default;
};

// The selection of "cpu" (the stored default when an artifact names no backend).
accel::BackendSelection cpu_backend_selection();

// Compact JSON, keys in field order, metadata keys sorted. Non-finite numbers are written as null,
// which the reader refuses; the fit never stores them.
std::string write_conditional_flow_head(const ConditionalFlowDistributionHead& head);

// Reads the object form (keys in any order, unknown keys skipped, every field but `backend`
// required, none repeated) or the array form (six or seven values in field order). Only structure
// and types are checked. A stored backend this machine does not have is replaced by the CPU.
// Failures are ProbError with the reader's message and position.
ConditionalFlowDistributionHead read_conditional_flow_head(std::string_view text);

}  // namespace vantrel::prob

#include "vantrel/geo_st/frame.hpp"

#include <cmath>
#include <string_view>
#include <utility>

#include "vantrel/core/utilities.hpp"
#include "vantrel/geo_st/error.hpp"

namespace vantrel::geo_st {

namespace {

[[noreturn]] void refuse(std::string message) { throw GeoStError::invalid_frame(std::move(message)); }

bool has_shape(const std::vector<std::vector<bool>>& flags, std::size_t times, std::size_t nodes) {
  if (flags.size() != times) return false;
  for (const auto& row : flags) {
    if (row.size() != nodes) return false;
  }
  return true;
}

void check_covariates(const GraphTemporalFrame& frame, std::size_t times, std::size_t nodes) {
  const auto& covariates = *frame.covariates;
  if (covariates.size() != times) refuse("covariates must have shape [time, node, feature]");
  for (const auto& row : covariates) {
    if (row.size() != nodes) refuse("covariates must have shape [time, node, feature]");
  }
  const char* feature_axis = "covariates must have a non-empty, finite, consistent feature axis";
  // times >= 2 and nodes >= 1 by the earlier checks, so the first vector exists.
  const std::size_t width = covariates[0][0].size();
  if (width == 0) refuse(feature_axis);
  for (const auto& row : covariates) {
    for (const auto& vector : row) {
      if (vector.size() != width) refuse(feature_axis);
      for (const double v : vector) {
        if (!std::isfinite(v)) refuse(feature_axis);
      }
    }
  }
  if (!frame.covariate_roles) return;
  const auto& roles = *frame.covariate_roles;
  bool named = roles.size() == width;
  for (std::size_t i = 0; named && i < roles.size(); ++i) named = !core::is_blank_text(roles[i]);
  if (!named) refuse("covariate roles must name every covariate channel");
}

}  // namespace

void validate_graph_temporal_frame(const GraphTemporalFrame& frame) {
  const std::size_t nodes = frame.node_ids.size();
  const std::size_t times = frame.timestamps.size();
  if (nodes == 0) refuse("node ids cannot be empty");
  if (frame.owner_mask) {
    bool any = false;
    for (const bool owned : *frame.owner_mask) any = any || owned;
    if (frame.owner_mask->size() != nodes || !any) refuse("owner mask must match node ids and select at least one owner");
  }
  if (frame.target.size() != times) refuse("timestamps and target must have the same length");
  if (frame.horizon == 0 || times <= frame.horizon) refuse("target length must exceed a positive horizon");
  if (frame.target_mask && !has_shape(*frame.target_mask, times, nodes)) refuse("target mask must have shape [time, node]");
  if (frame.imputed_mask && !has_shape(*frame.imputed_mask, times, nodes)) {
    refuse("imputed mask must have shape [time, node]");
  }
  if (frame.target_weights) {
    const char* message = "target weights must be finite, non-negative, and have shape [time, node]";
    const auto& weights = *frame.target_weights;
    if (weights.size() != times) refuse(message);
    for (const auto& row : weights) {
      if (row.size() != nodes) refuse(message);
      for (const double w : row) {
        if (!std::isfinite(w) || w < 0.0) refuse(message);
      }
    }
  }
  for (std::size_t t = 0; t < times; ++t) {
    const auto& row = frame.target[t];
    if (row.size() != nodes) refuse("active target values must be finite with shape [time, node]");
    for (std::size_t n = 0; n < nodes; ++n) {
      const bool active = !frame.target_mask || (*frame.target_mask)[t][n];
      if (active && !std::isfinite(row[n])) refuse("active target values must be finite with shape [time, node]");
    }
  }
  validate_csr_adjacency(frame.adjacency, nodes);
  if (!frame.covariates) {
    if (frame.covariate_roles) refuse("covariate roles require covariates");
    return;
  }
  check_covariates(frame, times, nodes);
}

GraphTemporalFrame graph_temporal_frame_from_buffers(
    std::vector<std::string> node_ids, std::vector<std::int64_t> timestamps, std::vector<std::vector<double>> target,
    std::optional<std::vector<std::vector<std::vector<double>>>> covariates, CsrAdjacency adjacency,
    std::uint64_t horizon, std::string frequency, std::optional<std::vector<bool>> owner_mask,
    std::optional<std::vector<std::vector<bool>>> target_mask,
    std::optional<std::vector<std::vector<bool>>> imputed_mask,
    std::optional<std::vector<std::vector<double>>> target_weights,
    std::optional<std::vector<std::string>> covariate_roles) {
  GraphTemporalFrame frame{std::move(node_ids),    std::move(timestamps),     std::move(target),
                           std::move(adjacency),   horizon,                   std::move(frequency),
                           std::move(covariates),  std::move(owner_mask),     std::move(target_mask),
                           std::move(imputed_mask), std::move(target_weights), std::move(covariate_roles)};
  validate_graph_temporal_frame(frame);
  return frame;
}

}  // namespace vantrel::geo_st

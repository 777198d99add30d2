#pragma once

// The one input record of every spatio-temporal graph model: N nodes observed at T time rows,
// their graph, the horizon to forecast and optional per-time and per-node side information.
// Built from owned parts and validated completely before anyone sees it; models copy what they
// keep and never hold the frame.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/geo_st/csr_adjacency.hpp"

namespace vantrel::geo_st {

struct GraphTemporalFrame {
  std::vector<std::string> node_ids;
  std::vector<std::int64_t> timestamps;       // only the length is used
  std::vector<std::vector<double>> target;    // [time][node]
  CsrAdjacency adjacency;
  std::uint64_t horizon = 0;
  std::string frequency;                      // copied into fitted models, not interpreted
  std::optional<std::vector<std::vector<std::vector<double>>>> covariates;  // [time][node][feature]
  std::optional<std::vector<bool>> owner_mask;                            // [node]
  std::optional<std::vector<std::vector<bool>>> target_mask;              // [time][node]
  std::optional<std::vector<std::vector<bool>>> imputed_mask;             // [time][node]
  std::optional<std::vector<std::vector<double>>> target_weights;         // [time][node]
  std::optional<std::vector<std::string>> covariate_roles;                // [feature]

  std::size_t node_count() const noexcept { return node_ids.size(); }
  std::size_t time_count() const noexcept { return timestamps.size(); }
};

// Assembles the frame from its parts and validates it; the first failure is an InvalidFrame.
GraphTemporalFrame graph_temporal_frame_from_buffers(
    std::vector<std::string> node_ids, std::vector<std::int64_t> timestamps, std::vector<std::vector<double>> target,
    std::optional<std::vector<std::vector<std::vector<double>>>> covariates, CsrAdjacency adjacency,
    std::uint64_t horizon, std::string frequency, std::optional<std::vector<bool>> owner_mask,
    std::optional<std::vector<std::vector<bool>>> target_mask,
    std::optional<std::vector<std::vector<bool>>> imputed_mask,
    std::optional<std::vector<std::vector<double>>> target_weights,
    std::optional<std::vector<std::string>> covariate_roles);

// The checks, in their fixed order; stops at the first failure (InvalidFrame).
void validate_graph_temporal_frame(const GraphTemporalFrame& frame);

}  // namespace vantrel::geo_st

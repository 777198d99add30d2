#pragma once

// Distances between directed lanes and deterministic k-nearest-neighbour search.

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vantrel/geostats/kernel.hpp"

namespace vantrel::geostats {

// [O_LAT, O_LNG, D_LAT, D_LNG], treated as planar coordinates.
using Lane = std::array<double, 4>;

enum class LaneDistanceMode { Forward, Crossed, Minimum };

// ASCII lower-casing only: "forward"/"endpoint", "crossed"/"reverse", "minimum"/"min".
LaneDistanceMode parse_lane_distance_mode(std::string_view name);

// origin_weight |Oi - Oj| + destination_weight |Di - Dj| (forward), the endpoints swapped
// (crossed), or the smaller of the two (minimum).
double lane_pair_distance(const Lane& a, const Lane& b, LaneDistanceMode mode, double origin_weight,
                          double destination_weight);

// Row i holds the distances from lane i to every lane; row-major, n x n.
std::vector<std::vector<double>> directional_lane_distance_matrix(std::span<const Lane> lanes, LaneDistanceMode mode,
                                                                  double origin_weight, double destination_weight);

// For every target, the indices of its k nearest coordinate points by (squared distance, index).
// The backend (absent: "cpu") is resolved only when there is something to search.
std::vector<std::vector<std::size_t>> deterministic_neighbors(std::span<const Point> coords,
                                                              std::span<const Point> targets, std::size_t k,
                                                              std::optional<std::string_view> backend = std::nullopt);

}  // namespace vantrel::geostats

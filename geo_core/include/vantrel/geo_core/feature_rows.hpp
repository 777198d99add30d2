#pragma once

// Numeric features of points and origin-destination pairs. The row builders take a compute
// backend name, resolve it before any work (an unknown or unavailable name fails even for one
// row) and move large inputs to the accelerator, whose single-precision results differ slightly
// from the double-precision CPU rows. Failures throw GeoCoreError; accelerator failures carry the
// accelerator's text and never fall back to the CPU.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vantrel::geo_core {

struct PlanarPoint {
  double x = 0.0;
  double y = 0.0;

  friend bool operator==(const PlanarPoint&, const PlanarPoint&) = default;
};

// Degrees, latitude first.
struct LatLng {
  double lat = 0.0;
  double lng = 0.0;
};

struct RouteFeatureRow {
  double midpoint_x = 0.0;
  double midpoint_y = 0.0;
  double length = 0.0;
  double direction_x = 0.0;  // the unit vector from origin to destination
  double direction_y = 0.0;

  friend bool operator==(const RouteFeatureRow&, const RouteFeatureRow&) = default;
};

// A unit vector; absent where the direction is undefined.
struct BearingVector {
  double x = 0.0;
  double y = 0.0;

  friend bool operator==(const BearingVector&, const BearingVector&) = default;
};

struct LocalFrameRow {
  double along = 0.0;
  double across = 0.0;

  friend bool operator==(const LocalFrameRow&, const LocalFrameRow&) = default;
};

// One row per point, one column per anchor, row-major.
struct AnchorRows {
  std::vector<double> values;
  std::size_t rows = 0;
  std::size_t cols = 0;

  std::span<const double> row(std::size_t r) const { return std::span<const double>(values).subspan(r * cols, cols); }

  friend bool operator==(const AnchorRows&, const AnchorRows&) = default;
};

// Thresholds of the accelerated paths (with a backend other than "cpu").
inline constexpr std::size_t kRouteRowsAcceleratedFrom = 1024;       // pairs
inline constexpr std::size_t kLocalFrameAcceleratedFrom = 4096;      // points
inline constexpr std::size_t kAnchorDistancesAcceleratedFrom = 16384;  // point-anchor pairs

// Great-circle distance in metres on a sphere of diameter 12742 km; no checks.
double haversine_distance_meters(double lat1, double lng1, double lat2, double lng2);

// Midpoint, length and direction of each pair; absent for a zero or non-finite length.
// "origins and destinations must have the same number of rows",
// "origins and destinations must be finite". Backend resolved for `dense`.
std::vector<std::optional<RouteFeatureRow>> route_feature_rows(std::span<const PlanarPoint> origins,
                                                               std::span<const PlanarPoint> destinations,
                                                               std::string_view backend);

// The direction of each route row.
std::vector<std::optional<BearingVector>> clockwise_bearing_unit_vector_rows(std::span<const PlanarPoint> origins,
                                                                             std::span<const PlanarPoint> destinations,
                                                                             std::string_view backend);

// (sine, cosine) of the initial great-circle bearing, clockwise from north, as (east, north);
// absent for identical points. Backend resolved for `vector_dispatch`; always computed on the CPU.
std::vector<std::optional<BearingVector>> initial_bearing_unit_vector_rows_latlng(std::span<const LatLng> origins,
                                                                                  std::span<const LatLng> destinations,
                                                                                  std::string_view backend);

// Planar distances from one point to each anchor (no finiteness check). No anchors: empty, without
// resolving the backend. Backend resolved for `pairwise_distance`.
std::vector<double> radial_anchor_distances(PlanarPoint point, std::span<const PlanarPoint> anchors,
                                            std::string_view backend);

// Planar distances from each point to each anchor. No points, or no anchors: the empty rows at
// once. "points and anchors must be finite". Backend resolved for `pairwise_distance`.
AnchorRows radial_anchor_distance_rows(std::span<const PlanarPoint> points, std::span<const PlanarPoint> anchors,
                                       std::string_view backend);

// exp(-d^2 / (2 length_scale^2)) of the distances above, after
// "length_scale must be finite and positive".
std::vector<double> rbf_anchor_features(PlanarPoint point, std::span<const PlanarPoint> anchors, double length_scale,
                                        std::string_view backend);
AnchorRows rbf_anchor_feature_rows(std::span<const PlanarPoint> points, std::span<const PlanarPoint> anchors,
                                   double length_scale, std::string_view backend);

// Each point relative to `origin`: along the unit `axis`, and across it (positive to its left).
// "axis must have finite nonzero length", "points, origin, and axis must be finite". Backend
// resolved for `dense`.
std::vector<LocalFrameRow> local_frame_feature_rows(std::span<const PlanarPoint> points, PlanarPoint origin,
                                                    PlanarPoint axis, std::string_view backend);

}  // namespace vantrel::geo_core

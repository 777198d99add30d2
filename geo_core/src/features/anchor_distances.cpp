#include <algorithm>
#include <cmath>

#include "../accelerated.hpp"
#include "../parallel.hpp"
#include "vantrel/accel/capacity.hpp"
#include "vantrel/geo_core/error.hpp"
#include "vantrel/geo_core/feature_rows.hpp"

namespace vantrel::geo_core {

namespace {

double planar_distance(PlanarPoint p, PlanarPoint a) {
  const double dx = p.x - a.x, dy = p.y - a.y;
  return std::sqrt(dx * dx + dy * dy);
}

std::vector<float> single_precision(std::span<const PlanarPoint> points) {
  std::vector<float> out(2 * points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    out[2 * i] = static_cast<float>(points[i].x);
    out[2 * i + 1] = static_cast<float>(points[i].y);
  }
  return out;
}

// Row-major distances from each point to each anchor through the accelerator.
std::vector<double> distances_accelerated(const accel::BackendSelection& selection,
                                          std::span<const PlanarPoint> points, std::span<const PlanarPoint> anchors) {
  const std::vector<float> squared =
      accelerated::pairwise_squared_distances(selection, single_precision(points), single_precision(anchors), 2);
  std::vector<double> out(squared.size());
  for (std::size_t k = 0; k < squared.size(); ++k) out[k] = std::sqrt(std::max(static_cast<double>(squared[k]), 0.0));
  return out;
}

void apply_rbf(std::vector<double>& distances, double length_scale) {
  const double denominator = length_scale * length_scale;
  for (double& d : distances) d = std::exp((d * -0.5) * d / denominator);
}

void check_length_scale(double length_scale) {
  if (!std::isfinite(length_scale) || !(length_scale > 0.0)) throw_geo_error("length_scale must be finite and positive");
}

}  // namespace

std::vector<double> radial_anchor_distances(PlanarPoint point, std::span<const PlanarPoint> anchors,
                                            std::string_view backend) {
  if (anchors.empty()) return {};
  const accel::BackendSelection selection =
      accelerated::select_backend(backend, accel::AcceleratorOperation::PairwiseDistance);
  if (!accelerated::runs_on_cpu(selection) && anchors.size() >= kAnchorDistancesAcceleratedFrom) {
    return distances_accelerated(selection, std::span<const PlanarPoint>(&point, 1), anchors);
  }
  std::vector<double> out(anchors.size());
  for (std::size_t j = 0; j < anchors.size(); ++j) out[j] = planar_distance(point, anchors[j]);
  return out;
}

AnchorRows radial_anchor_distance_rows(std::span<const PlanarPoint> points, std::span<const PlanarPoint> anchors,
                                       std::string_view backend) {
  AnchorRows out;
  out.rows = points.size();
  out.cols = anchors.size();
  if (points.empty() || anchors.empty()) return out;
  const auto finite = [](const PlanarPoint& p) { return std::isfinite(p.x) && std::isfinite(p.y); };
  if (!std::all_of(points.begin(), points.end(), finite) || !std::all_of(anchors.begin(), anchors.end(), finite)) {
    throw_geo_error("points and anchors must be finite");
  }
  const accel::BackendSelection selection =
      accelerated::select_backend(backend, accel::AcceleratorOperation::PairwiseDistance);
  accel::require_capacity(std::to_string(anchors.size()) + " anchors over " + std::to_string(points.size()) + " points",
                          {points.size(), anchors.size()}, sizeof(double));
  const std::size_t count = points.size() * anchors.size();
  if (!accelerated::runs_on_cpu(selection) && count >= kAnchorDistancesAcceleratedFrom) {
    out.values = distances_accelerated(selection, points, anchors);
    return out;
  }
  out.values.resize(count);
  const std::size_t grain = std::max<std::size_t>(1, 16384 / anchors.size());
  parallel::for_each_index(points.size(), grain, [&](std::size_t i) {
    double* row = out.values.data() + i * anchors.size();
    for (std::size_t j = 0; j < anchors.size(); ++j) row[j] = planar_distance(points[i], anchors[j]);
  });
  return out;
}

std::vector<double> rbf_anchor_features(PlanarPoint point, std::span<const PlanarPoint> anchors, double length_scale,
                                        std::string_view backend) {
  check_length_scale(length_scale);
  std::vector<double> values = radial_anchor_distances(point, anchors, backend);
  apply_rbf(values, length_scale);
  return values;
}

AnchorRows rbf_anchor_feature_rows(std::span<const PlanarPoint> points, std::span<const PlanarPoint> anchors,
                                   double length_scale, std::string_view backend) {
  check_length_scale(length_scale);
  AnchorRows rows = radial_anchor_distance_rows(points, anchors, backend);
  apply_rbf(rows.values, length_scale);
  return rows;
}

}  // namespace vantrel::geo_core

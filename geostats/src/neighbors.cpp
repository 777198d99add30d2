#include "vantrel/geostats/neighbors.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "detail.hpp"
#include "vantrel/accel/capacity.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/accel/parallel.hpp"
#include "vantrel/geostats/nngp.hpp"

namespace vantrel::geostats {

LaneDistanceMode parse_lane_distance_mode(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "forward" || lower == "endpoint") return LaneDistanceMode::Forward;
  if (lower == "crossed" || lower == "reverse") return LaneDistanceMode::Crossed;
  if (lower == "minimum" || lower == "min") return LaneDistanceMode::Minimum;
  detail::fail("directional lane distance mode must be forward, crossed, or minimum");
}

double lane_pair_distance(const Lane& a, const Lane& b, LaneDistanceMode mode, double origin_weight,
                          double destination_weight) {
  bool valid = std::isfinite(origin_weight) && std::isfinite(destination_weight) && origin_weight >= 0.0 &&
               destination_weight >= 0.0;
  for (std::size_t k = 0; k < 4; ++k) valid = valid && std::isfinite(a[k]) && std::isfinite(b[k]);
  if (!valid) detail::fail("lane coordinates and endpoint weights must be finite, with non-negative weights");
  const double oo = std::hypot(a[0] - b[0], a[1] - b[1]);
  const double dd = std::hypot(a[2] - b[2], a[3] - b[3]);
  const double od = std::hypot(a[0] - b[2], a[1] - b[3]);
  const double d_o = std::hypot(a[2] - b[0], a[3] - b[1]);
  const double forward = dd * destination_weight + oo * origin_weight;
  const double crossed = destination_weight * d_o + origin_weight * od;
  switch (mode) {
    case LaneDistanceMode::Forward:
      return forward;
    case LaneDistanceMode::Crossed:
      return crossed;
    case LaneDistanceMode::Minimum:
      return forward < crossed ? forward : crossed;
  }
  return forward;
}

std::vector<std::vector<double>> directional_lane_distance_matrix(std::span<const Lane> lanes, LaneDistanceMode mode,
                                                                  double origin_weight, double destination_weight) {
  const std::size_t n = lanes.size();
  accel::require_capacity(std::to_string(n) + " lanes", {n, n}, sizeof(double));
  std::vector<std::vector<double>> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    accel::check_interrupt();
    out[i].resize(n);
    for (std::size_t j = 0; j < n; ++j) {
      out[i][j] = lane_pair_distance(lanes[i], lanes[j], mode, origin_weight, destination_weight);
    }
  }
  return out;
}

std::vector<std::vector<std::size_t>> deterministic_neighbors(std::span<const Point> coords,
                                                              std::span<const Point> targets, std::size_t k,
                                                              std::optional<std::string_view> backend) {
  for (const auto side : {coords, targets}) {
    for (const Point& p : side) {
      if (!std::isfinite(p[0]) || !std::isfinite(p[1])) detail::fail("neighbor coordinates and targets must be finite");
    }
  }
  const std::size_t n = coords.size();
  const std::size_t m = targets.size();
  if (m == 0) return {};
  std::vector<std::vector<std::size_t>> out(m);
  if (n == 0 || k == 0) return out;
  const accel::BackendSelection selection = detail::accelerated([&] {
    return accel::select_backend_for_operation(backend.value_or("cpu"), accel::AcceleratorOperation::PairwiseDistance);
  });
  const std::size_t take = std::min(k, n);
  accel::require_capacity("k " + std::to_string(k) + " for " + std::to_string(m) + " targets", {m, take},
                          sizeof(std::size_t));
  if (selection.selected == "cpu" || detail::saturating_product({n, m}) < detail::accelerated_workload) {
    accel::for_each_index(m, 16, [&](std::size_t t) { out[t] = brute_force_neighbors(coords, targets[t], k); });
    return out;
  }
  std::vector<float> left(2 * m), right(2 * n);
  for (std::size_t t = 0; t < m; ++t) {
    left[2 * t] = static_cast<float>(targets[t][0]);
    left[2 * t + 1] = static_cast<float>(targets[t][1]);
  }
  for (std::size_t j = 0; j < n; ++j) {
    right[2 * j] = static_cast<float>(coords[j][0]);
    right[2 * j + 1] = static_cast<float>(coords[j][1]);
  }
  // Targets go to the accelerator in blocks, so the distances held at once stay bounded whatever
  // the number of targets; each distance depends only on its own pair.
  const std::size_t block = std::max<std::size_t>(1, detail::distance_values_per_block / n);
  for (std::size_t t0 = 0; t0 < m; t0 += block) {
    accel::check_interrupt();
    const std::size_t t1 = std::min(m, t0 + block);
    const accel::Matrix<float> d = detail::accelerated([&] {
      return accel::accelerator_pairwise_squared_distances(
          selection, accel::MatrixView<float>{std::span<const float>(left).subspan(2 * t0, 2 * (t1 - t0)), t1 - t0, 2},
          accel::MatrixView<float>{right, n, 2});
    });
    accel::for_each_index(t1 - t0, 16, [&](std::size_t r) {
      std::vector<std::size_t> order(n);
      for (std::size_t j = 0; j < n; ++j) order[j] = j;
      const float* row = d.values.data() + r * n;
      std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(take), order.end(),
                        [&](std::size_t a, std::size_t b) {
                          const auto ka = detail::total_order_key(row[a]);
                          const auto kb = detail::total_order_key(row[b]);
                          return ka != kb ? ka < kb : a < b;
                        });
      order.resize(take);
      out[t0 + r] = std::move(order);
    });
  }
  return out;
}

}  // namespace vantrel::geostats

#include <cmath>
#include <utility>

#include "../accelerated.hpp"
#include "../parallel.hpp"
#include "pair_checks.hpp"
#include "vantrel/geo_core/feature_rows.hpp"

namespace vantrel::geo_core {

namespace {

using Rows = std::vector<std::optional<RouteFeatureRow>>;

Rows route_rows_cpu(std::span<const PlanarPoint> origins, std::span<const PlanarPoint> destinations) {
  Rows rows(origins.size());
  parallel::for_each_index(rows.size(), 4096, [&](std::size_t i) {
    const PlanarPoint o = origins[i], t = destinations[i];
    const double dx = t.x - o.x, dy = t.y - o.y;
    const double s = dx * dx + dy * dy;
    const double w = std::sqrt(s);
    if (s == 0.0 || !std::isfinite(w)) return;
    rows[i] = RouteFeatureRow{(o.x + t.x) * 0.5, (o.y + t.y) * 0.5, w, dx / w, dy / w};
  });
  return rows;
}

// One dense layer maps (ox, oy, tx, ty) to (midpoint x, midpoint y, dx, dy).
Rows route_rows_accelerated(const accel::BackendSelection& selection, std::span<const PlanarPoint> origins,
                            std::span<const PlanarPoint> destinations) {
  static constexpr float weights[16] = {
      0.5f, 0.0f, -1.0f, 0.0f,   // ox
      0.0f, 0.5f, 0.0f,  -1.0f,  // oy
      0.5f, 0.0f, 1.0f,  0.0f,   // tx
      0.0f, 0.5f, 0.0f,  1.0f,   // ty
  };
  static constexpr float biases[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  const std::size_t n = origins.size();
  std::vector<float> inputs(4 * n);
  for (std::size_t i = 0; i < n; ++i) {
    inputs[4 * i] = static_cast<float>(origins[i].x);
    inputs[4 * i + 1] = static_cast<float>(origins[i].y);
    inputs[4 * i + 2] = static_cast<float>(destinations[i].x);
    inputs[4 * i + 3] = static_cast<float>(destinations[i].y);
  }
  const std::vector<float> outputs = accelerated::dense_layer(selection, inputs, 4, weights, biases);
  Rows rows(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double mx = outputs[4 * i], my = outputs[4 * i + 1], dx = outputs[4 * i + 2], dy = outputs[4 * i + 3];
    const double length = std::hypot(dx, dy);
    if (length > 0.0 && std::isfinite(length)) rows[i] = RouteFeatureRow{mx, my, length, dx / length, dy / length};
  }
  return rows;
}

}  // namespace

Rows route_feature_rows(std::span<const PlanarPoint> origins, std::span<const PlanarPoint> destinations,
                        std::string_view backend) {
  features::check_pairs(origins, destinations, [](const PlanarPoint& p) { return std::pair(p.x, p.y); });
  const accel::BackendSelection selection = accelerated::select_backend(backend, accel::AcceleratorOperation::Dense);
  if (accelerated::runs_on_cpu(selection) || origins.size() < kRouteRowsAcceleratedFrom) {
    return route_rows_cpu(origins, destinations);
  }
  return route_rows_accelerated(selection, origins, destinations);
}

std::vector<std::optional<BearingVector>> clockwise_bearing_unit_vector_rows(std::span<const PlanarPoint> origins,
                                                                             std::span<const PlanarPoint> destinations,
                                                                             std::string_view backend) {
  const Rows routes = route_feature_rows(origins, destinations, backend);
  std::vector<std::optional<BearingVector>> out(routes.size());
  for (std::size_t i = 0; i < routes.size(); ++i) {
    if (routes[i]) out[i] = BearingVector{routes[i]->direction_x, routes[i]->direction_y};
  }
  return out;
}

}  // namespace vantrel::geo_core

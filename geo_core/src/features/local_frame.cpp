#include <cmath>

#include "../accelerated.hpp"
#include "../parallel.hpp"
#include "vantrel/geo_core/error.hpp"
#include "vantrel/geo_core/feature_rows.hpp"

namespace vantrel::geo_core {

std::vector<LocalFrameRow> local_frame_feature_rows(std::span<const PlanarPoint> points, PlanarPoint origin,
                                                    PlanarPoint axis, std::string_view backend) {
  const double q = axis.x * axis.x + axis.y * axis.y;
  const double norm = std::sqrt(q);
  if (q == 0.0 || !std::isfinite(norm)) throw_geo_error("axis must have finite nonzero length");
  const auto finite = [](const PlanarPoint& p) { return std::isfinite(p.x) && std::isfinite(p.y); };
  for (const PlanarPoint& p : points) {
    if (!finite(p)) throw_geo_error("points, origin, and axis must be finite");
  }
  if (!finite(origin) || !finite(axis)) throw_geo_error("points, origin, and axis must be finite");
  const accel::BackendSelection selection = accelerated::select_backend(backend, accel::AcceleratorOperation::Dense);

  const double ux = axis.x / norm, uy = axis.y / norm;
  const std::size_t n = points.size();
  std::vector<LocalFrameRow> rows(n);
  if (accelerated::runs_on_cpu(selection) || n < kLocalFrameAcceleratedFrom) {
    parallel::for_each_index(n, 4096, [&](std::size_t i) {
      const double dx = points[i].x - origin.x, dy = points[i].y - origin.y;
      rows[i] = LocalFrameRow{dx * ux + dy * uy, dy * ux - dx * uy};
    });
    return rows;
  }
  // The same map as one dense layer on (px, py): the origin moves into the biases.
  const float weights[4] = {static_cast<float>(ux), static_cast<float>(-uy),  // px
                            static_cast<float>(uy), static_cast<float>(ux)};  // py
  const float biases[2] = {static_cast<float>(-(uy * origin.y + ux * origin.x)),
                           static_cast<float>(uy * origin.x - ux * origin.y)};
  std::vector<float> inputs(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    inputs[2 * i] = static_cast<float>(points[i].x);
    inputs[2 * i + 1] = static_cast<float>(points[i].y);
  }
  const std::vector<float> outputs = accelerated::dense_layer(selection, inputs, 2, weights, biases);
  for (std::size_t i = 0; i < n; ++i) rows[i] = LocalFrameRow{outputs[2 * i], outputs[2 * i + 1]};
  return rows;
}

}  // namespace vantrel::geo_core

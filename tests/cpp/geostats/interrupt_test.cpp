#include <functional>
#include <vector>

#include "test_support.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/geostats/geostats.hpp"

namespace vantrel::geostats {
namespace {

// A pending Ctrl-C stops each long computation at its next boundary with Interrupted (not an
// error of this component), and a fit leaves the model as it was.
TEST(Interruption, LongComputationsStopAtTheirBoundaries) {
  std::vector<Point> points;
  std::vector<double> values;
  for (int i = 0; i < 40; ++i) {
    points.push_back({static_cast<double>(i % 7), static_cast<double>(i / 7) * 1.5});
    values.push_back(static_cast<double>((i * 13) % 11));
  }
  const std::vector<Lane> lanes = {{0, 0, 1, 1}, {1, 0, 0, 1}};
  const VariogramBin bin{0.0, 1.0, 0.5, 0.3, 4};
  NearestNeighborGPConfig tolerant;
  tolerant.duplicate_tolerance = 1e-9;
  NearestNeighborGPRegressor fitted = new_nearest_neighbor_gp(NearestNeighborGPConfig{});
  fit_nngp_from_coordinates(fitted, points, values);
  NearestNeighborGPRegressor untouched = new_nearest_neighbor_gp(tolerant);

  const std::vector<std::function<void()>> calls = {
      [&] { empirical_semivariogram(points, values, 5, std::nullopt, 0.0, 1.0); },
      [&] {
        const std::vector<double> ranges = {1.0, 2.0};
        const std::vector<double> sills = {1.0};
        const std::vector<double> nuggets = {0.0};
        fit_variogram_wls(std::span<const VariogramBin>(&bin, 1), {}, ranges, sills, nuggets, "cpu");
      },
      [&] { predict_nngp_from_coordinates(fitted, points); },
      [&] { fit_nngp_from_coordinates(untouched, points, values); },
      [&] { directional_lane_distance_matrix(lanes, LaneDistanceMode::Forward, 1.0, 1.0); },
      [&] { deterministic_neighbors(points, points, 3); },
  };
  accel::set_interrupt_poll([] { return true; });
  std::size_t interrupted = 0;
  for (const auto& call : calls) {
    try {
      call();
    } catch (const accel::Interrupted&) {
      ++interrupted;
    }
  }
  accel::set_interrupt_poll(nullptr);
  EXPECT_EQ(interrupted, calls.size());
  EXPECT_FALSE(untouched.target_mean.has_value());
}

}  // namespace
}  // namespace vantrel::geostats

#include <cmath>
#include <limits>
#include <random>

#include "test_support.hpp"
#include "vantrel/geo_core/feature_rows.hpp"

namespace vantrel::geo_core {
namespace {

using testing::geo_error;
using testing::kInf;
using testing::kNaN;
using Points = std::vector<PlanarPoint>;

std::string unknown_backend_message() {
  return geo_error([] { route_feature_rows({}, {}, "quantum"); });
}

TEST(Haversine, UsesTheFixedEarthDiameter) {
  EXPECT_DOUBLE_EQ(haversine_distance_meters(0, 0, 0, 1), 111194.92664455873);
  EXPECT_DOUBLE_EQ(haversine_distance_meters(51.5, -0.12, 48.85, 2.35), 343127.87782353547);
  EXPECT_EQ(haversine_distance_meters(12.5, 7.25, 12.5, 7.25), 0.0);
  EXPECT_TRUE(std::isnan(haversine_distance_meters(kNaN, 0, 0, 0)));
  // Short distances keep their relative precision (no cancellation in the haversine form).
  EXPECT_NEAR(haversine_distance_meters(0, 0, 0, 1e-9) / 1.1119492664455873e-4, 1.0, 1e-12);
}

TEST(Haversine, AntipodalPointsAreHalfTheCircumferenceApart) {
  // pi / 2 * 12742 km: the largest distance there is.
  const double half = std::asin(1.0) * 12742.0 * 1000.0;
  EXPECT_EQ(haversine_distance_meters(0, 0, 0, 180), half);
  // At these points sin^2 and cos^2 of the latitude add up to one unit in the last place above 1.
  EXPECT_EQ(haversine_distance_meters(69.51232454868148, -46.70938587002465, -69.51232454868148,
                                      -46.70938587002465 + 180),
            half);
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> latitude(-90.0, 90.0), longitude(-180.0, 0.0);
  for (int k = 0; k < 20000; ++k) {
    const double lat = latitude(random), lng = longitude(random);
    const double d = haversine_distance_meters(lat, lng, -lat, lng + 180.0);
    ASSERT_TRUE(std::isfinite(d)) << lat << ", " << lng;
    EXPECT_LE(d, half);
    EXPECT_NEAR(d, half, 1.0);
  }
}

TEST(RouteFeatureRows, GiveMidpointLengthAndDirection) {
  const Points origins = {{0, 0}, {1, 1}, {2, -1}};
  const Points destinations = {{3, 4}, {1, 1}, {2, 1}};
  const auto rows = route_feature_rows(origins, destinations, "cpu");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (RouteFeatureRow{1.5, 2.0, 5.0, 0.6, 0.8}));
  EXPECT_FALSE(rows[1].has_value());  // a zero-length pair is absent, not an error
  EXPECT_EQ(rows[2], (RouteFeatureRow{2.0, 0.0, 2.0, 0.0, 1.0}));

  const auto bearings = clockwise_bearing_unit_vector_rows(Points{{0, 0}, {0, 0}, {4, 4}},
                                                           Points{{0, 2}, {-5, 0}, {4, 4}}, "cpu");
  EXPECT_EQ(bearings, (std::vector<std::optional<BearingVector>>{BearingVector{0, 1}, BearingVector{-1, 0}, std::nullopt}));

  // Overflowing squares give no row.
  EXPECT_FALSE(route_feature_rows(Points{{-1e200, 0}}, Points{{1e200, 0}}, "cpu")[0].has_value());

  const std::vector<std::pair<std::function<void()>, std::string>> failures = {
      {[] { route_feature_rows(Points(3), Points(2), "cpu"); }, "origins and destinations must have the same number of rows"},
      {[] { route_feature_rows(Points{{0, 0}}, Points{{0, kNaN}}, "cpu"); }, "origins and destinations must be finite"},
      {[] { route_feature_rows(Points{{kInf, 0}}, Points{{0, 0}}, "quantum"); }, "origins and destinations must be finite"},
      {[] { clockwise_bearing_unit_vector_rows({}, {}, "quantum"); }, unknown_backend_message()},
      {[] { clockwise_bearing_unit_vector_rows(Points(1), Points(2), "cpu"); },
       "origins and destinations must have the same number of rows"},
  };
  for (const auto& [call, message] : failures) EXPECT_EQ(geo_error(call), message);
  EXPECT_EQ(unknown_backend_message().rfind("unknown compute backend \"quantum\"", 0), 0u) << unknown_backend_message();
}

TEST(InitialBearings, PointClockwiseFromNorth) {
  const std::vector<LatLng> origins = {{0, 0}, {0, 0}, {10, 20}, {0, 0}};
  const std::vector<LatLng> destinations = {{0, 10}, {10, 0}, {10, 20}, {-10, 0}};
  const auto rows = initial_bearing_unit_vector_rows_latlng(origins, destinations, "auto");
  EXPECT_EQ(rows, (std::vector<std::optional<BearingVector>>{BearingVector{1, 0}, BearingVector{0, 1}, std::nullopt,
                                                             BearingVector{0, -1}}));
  EXPECT_EQ(geo_error([] { initial_bearing_unit_vector_rows_latlng({}, {}, "quantum"); }), unknown_backend_message());
  EXPECT_EQ(geo_error([] {
              initial_bearing_unit_vector_rows_latlng(std::vector<LatLng>{{0, 0}}, std::vector<LatLng>{{kNaN, 0}}, "cpu");
            }),
            "origins and destinations must be finite");
}

TEST(InitialBearings, AtAndTowardThePoles) {
  constexpr double k = 0.017453292519943295;
  const std::vector<LatLng> origins = {{90, 0}, {10, 20}, {0, 0}, {90, 0}};
  const std::vector<LatLng> destinations = {{0, 10}, {90, 123}, {-90, 40}, {90, 50}};
  const auto rows = initial_bearing_unit_vector_rows_latlng(origins, destinations, "cpu");
  ASSERT_TRUE(rows[0] && rows[1] && rows[2]);
  // From the north pole every way is south: along the destination's meridian, 170 degrees
  // clockwise from the origin's meridian.
  EXPECT_NEAR(rows[0]->x, std::sin(170 * k), 1e-15);
  EXPECT_NEAR(rows[0]->y, std::cos(170 * k), 1e-15);
  // Toward a pole is due north or due south whatever the longitudes (cos(90 degrees) is 6e-17,
  // not 0, so the other component is rounding residue).
  EXPECT_NEAR(rows[1]->x, 0.0, 1e-15);
  EXPECT_EQ(rows[1]->y, 1.0);
  EXPECT_NEAR(rows[2]->x, 0.0, 1e-15);
  EXPECT_EQ(rows[2]->y, -1.0);
  // The pole written with two longitudes is one place, but the formula only sees q of about 1e-33
  // rather than 0, so the row is a unit vector in an arbitrary direction, not absent.
  ASSERT_TRUE(rows[3].has_value());
  EXPECT_NEAR(std::hypot(rows[3]->x, rows[3]->y), 1.0, 1e-15);
}

TEST(AnchorDistances, MeasurePlanarDistancesPerAnchor) {
  const Points anchors = {{3, 4}, {0, 0}};
  EXPECT_EQ(radial_anchor_distances({0, 0}, anchors, "cpu"), (std::vector<double>{5.0, 0.0}));
  EXPECT_TRUE(std::isnan(radial_anchor_distances({kNaN, 0}, anchors, "cpu")[0]));  // no check on this form
  EXPECT_TRUE(radial_anchor_distances({0, 0}, {}, "quantum").empty());            // nothing resolved

  const AnchorRows rows = radial_anchor_distance_rows(Points{{0, 0}, {3, 0}}, anchors, "cpu");
  EXPECT_EQ(rows.rows, 2u);
  EXPECT_EQ(rows.cols, 2u);
  EXPECT_EQ(rows.values, (std::vector<double>{5.0, 0.0, 4.0, 3.0}));

  const AnchorRows no_anchors = radial_anchor_distance_rows(Points{{0, 0}, {kNaN, 0}}, {}, "quantum");
  EXPECT_EQ(no_anchors.rows, 2u);
  EXPECT_EQ(no_anchors.cols, 0u);
  EXPECT_TRUE(no_anchors.row(1).empty());
  EXPECT_EQ(radial_anchor_distance_rows({}, anchors, "quantum").rows, 0u);
  EXPECT_EQ(geo_error([&] { radial_anchor_distance_rows(Points{{kNaN, 0}}, anchors, "quantum"); }),
            "points and anchors must be finite");
  EXPECT_EQ(geo_error([&] { radial_anchor_distance_rows(Points{{0, 0}}, Points{{0, kInf}}, "cpu"); }),
            "points and anchors must be finite");
  EXPECT_EQ(geo_error([&] { radial_anchor_distance_rows(Points{{0, 0}}, anchors, "quantum"); }),
            unknown_backend_message());
  EXPECT_EQ(geo_error([&] { radial_anchor_distances({0, 0}, anchors, "quantum"); }), unknown_backend_message());
}

TEST(RbfAnchorFeatures, MapDistancesThroughTheGaussianKernel) {
  const Points anchors = {{3, 4}, {0, 0}};
  EXPECT_EQ(rbf_anchor_features({0, 0}, anchors, 2.0, "cpu"), (std::vector<double>{0.04393693362340742, 1.0}));
  const AnchorRows rows = rbf_anchor_feature_rows(Points{{0, 0}, {3, 4}}, anchors, 2.0, "cpu");
  EXPECT_EQ(rows.values, (std::vector<double>{0.04393693362340742, 1.0, 1.0, 0.04393693362340742}));
  for (double bad : {0.0, -1.0, kInf, kNaN}) {
    EXPECT_EQ(geo_error([&] { rbf_anchor_features({kNaN, 0}, anchors, bad, "quantum"); }),
              "length_scale must be finite and positive");
    EXPECT_EQ(geo_error([&] { rbf_anchor_feature_rows(Points{{kNaN, 0}}, anchors, bad, "quantum"); }),
              "length_scale must be finite and positive");
  }
  EXPECT_EQ(geo_error([&] { rbf_anchor_feature_rows(Points{{kNaN, 0}}, anchors, 1.0, "quantum"); }),
            "points and anchors must be finite");
}

TEST(LocalFrameFeatureRows, ProjectOntoTheUnitAxis) {
  EXPECT_EQ(local_frame_feature_rows(Points{{2, 3}, {1, 1}}, {1, 1}, {0, 2}, "cpu"),
            (std::vector<LocalFrameRow>{{2, -1}, {0, 0}}));
  const LocalFrameRow tilted = local_frame_feature_rows(Points{{4, 5}, {-3, 4}}, {1, 1}, {3, 4}, "cpu")[1];
  EXPECT_DOUBLE_EQ(tilted.along, -4.0 * 0.6 + 3.0 * 0.8);  // (-4, 3) against the unit axis (0.6, 0.8)
  EXPECT_DOUBLE_EQ(tilted.across, 3.0 * 0.6 + 4.0 * 0.8);
  const std::vector<std::pair<std::function<void()>, std::string>> failures = {
      {[] { local_frame_feature_rows(Points{{kNaN, 0}}, {0, 0}, {0, 0}, "quantum"); }, "axis must have finite nonzero length"},
      {[] { local_frame_feature_rows({}, {0, 0}, {kNaN, 1}, "cpu"); }, "axis must have finite nonzero length"},
      {[] { local_frame_feature_rows({}, {0, 0}, {1e200, 1e200}, "cpu"); }, "axis must have finite nonzero length"},
      {[] { local_frame_feature_rows(Points{{kNaN, 0}}, {0, 0}, {1, 0}, "quantum"); }, "points, origin, and axis must be finite"},
      {[] { local_frame_feature_rows({}, {0, kInf}, {1, 0}, "cpu"); }, "points, origin, and axis must be finite"},
      {[] { local_frame_feature_rows({}, {0, 0}, {1, 0}, "quantum"); }, unknown_backend_message()},
  };
  for (const auto& [call, message] : failures) EXPECT_EQ(geo_error(call), message);
}

// ---- the accelerated paths ----

Points random_points(std::size_t n, std::uint64_t seed, double scale) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-scale, scale);
  Points out(n);
  for (auto& p : out) p = PlanarPoint{u(rng), u(rng)};
  return out;
}

class AcceleratedFeatureRows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::webgpu_available()) GTEST_SKIP() << "no WebGPU adapter on this machine";
  }
};

TEST_F(AcceleratedFeatureRows, RouteRowsMatchTheCpuRowsFromTheirThreshold) {
  for (const std::size_t n : {kRouteRowsAcceleratedFrom - 1, kRouteRowsAcceleratedFrom, std::size_t{5000}}) {
    Points origins = random_points(n, 1, 100.0), destinations = random_points(n, 2, 100.0);
    destinations[7] = origins[7];  // absent on both paths
    const auto gpu = route_feature_rows(origins, destinations, "webgpu");
    const auto cpu = route_feature_rows(origins, destinations, "cpu");
    ASSERT_EQ(gpu.size(), n);
    if (n < kRouteRowsAcceleratedFrom) {
      EXPECT_EQ(gpu, cpu);  // below the threshold the CPU computes
      continue;
    }
    EXPECT_NE(gpu, cpu);  // single precision shows
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(gpu[i].has_value(), cpu[i].has_value()) << i;
      if (!cpu[i]) continue;
      const double tolerance = 1e-5 * (1.0 + 100.0 / cpu[i]->length);
      EXPECT_NEAR(gpu[i]->midpoint_x, cpu[i]->midpoint_x, 1e-4) << i;
      EXPECT_NEAR(gpu[i]->midpoint_y, cpu[i]->midpoint_y, 1e-4) << i;
      EXPECT_NEAR(gpu[i]->length, cpu[i]->length, 1e-4) << i;
      EXPECT_NEAR(gpu[i]->direction_x, cpu[i]->direction_x, tolerance) << i;
      EXPECT_NEAR(gpu[i]->direction_y, cpu[i]->direction_y, tolerance) << i;
    }
  }
  // Exact single-precision inputs give exact midpoints and displacements.
  const Points origins(2000, PlanarPoint{0, 0}), destinations(2000, PlanarPoint{3, 4});
  EXPECT_EQ(route_feature_rows(origins, destinations, "webgpu")[1999], (RouteFeatureRow{1.5, 2.0, 5.0, 0.6, 0.8}));
}

TEST_F(AcceleratedFeatureRows, LocalFrameMatchesTheCpuRowsFromItsThreshold) {
  for (const std::size_t n : {kLocalFrameAcceleratedFrom - 1, kLocalFrameAcceleratedFrom}) {
    const Points points = random_points(n, 3, 50.0);
    const auto gpu = local_frame_feature_rows(points, {1.5, -2.0}, {0.3, 0.7}, "webgpu");
    const auto cpu = local_frame_feature_rows(points, {1.5, -2.0}, {0.3, 0.7}, "cpu");
    if (n < kLocalFrameAcceleratedFrom) {
      EXPECT_EQ(gpu, cpu);
      continue;
    }
    EXPECT_NE(gpu, cpu);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_NEAR(gpu[i].along, cpu[i].along, 1e-4) << i;
      EXPECT_NEAR(gpu[i].across, cpu[i].across, 1e-4) << i;
    }
  }
}

TEST_F(AcceleratedFeatureRows, AnchorDistancesMatchTheCpuFromTheirThreshold) {
  const Points anchors = random_points(128, 4, 10.0);
  // 127 or 128 points times 128 anchors: just below and at 16384 pairs.
  for (const std::size_t n : {std::size_t{127}, std::size_t{128}}) {
    const Points points = random_points(n, 5, 10.0);
    const AnchorRows gpu = radial_anchor_distance_rows(points, anchors, "webgpu");
    const AnchorRows cpu = radial_anchor_distance_rows(points, anchors, "cpu");
    ASSERT_EQ(gpu.values.size(), cpu.values.size());
    if (n * anchors.size() < kAnchorDistancesAcceleratedFrom) {
      EXPECT_EQ(gpu, cpu);
      continue;
    }
    EXPECT_NE(gpu, cpu);
    for (std::size_t k = 0; k < cpu.values.size(); ++k) EXPECT_NEAR(gpu.values[k], cpu.values[k], 5e-3) << k;
    const AnchorRows rbf_gpu = rbf_anchor_feature_rows(points, anchors, 3.0, "webgpu");
    const AnchorRows rbf_cpu = rbf_anchor_feature_rows(points, anchors, 3.0, "cpu");
    for (std::size_t k = 0; k < cpu.values.size(); ++k) EXPECT_NEAR(rbf_gpu.values[k], rbf_cpu.values[k], 1e-3) << k;
  }
  const Points many = random_points(kAnchorDistancesAcceleratedFrom, 6, 10.0);
  const auto gpu = radial_anchor_distances({0.5, -0.25}, many, "webgpu");
  const auto cpu = radial_anchor_distances({0.5, -0.25}, many, "cpu");
  ASSERT_EQ(gpu.size(), cpu.size());
  EXPECT_NE(gpu, cpu);
  for (std::size_t k = 0; k < cpu.size(); ++k) EXPECT_NEAR(gpu[k], cpu[k], 5e-3) << k;
  EXPECT_EQ(rbf_anchor_features({0, 0}, Points(kAnchorDistancesAcceleratedFrom, PlanarPoint{0, 0}), 1.0, "webgpu"),
            std::vector<double>(kAnchorDistancesAcceleratedFrom, 1.0));
}

}  // namespace
}  // namespace vantrel::geo_core

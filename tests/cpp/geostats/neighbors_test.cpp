#include <cmath>

#include "test_support.hpp"
#include "vantrel/geostats/neighbors.hpp"

namespace vantrel::geostats {
namespace {

using testing::error_of;

TEST(LaneDistances, ModesWeightsAndRefusals) {
  const std::vector<Lane> lanes = {{0, 0, 0, 1}, {0, 1, 0, 0}};
  EXPECT_EQ(lane_pair_distance(lanes[0], lanes[1], LaneDistanceMode::Forward, 1, 1), 2.0);
  EXPECT_EQ(lane_pair_distance(lanes[0], lanes[1], LaneDistanceMode::Crossed, 1, 1), 0.0);
  EXPECT_EQ(lane_pair_distance(lanes[0], lanes[1], LaneDistanceMode::Minimum, 1, 1), 0.0);
  EXPECT_EQ(lane_pair_distance(lanes[0], lanes[1], LaneDistanceMode::Forward, 1, 0), 1.0);
  const auto crossed = directional_lane_distance_matrix(lanes, LaneDistanceMode::Crossed, 2, 1);
  EXPECT_EQ(crossed[0][0], 3.0);  // (origin + destination weight) times the lane's length
  EXPECT_EQ(directional_lane_distance_matrix({}, LaneDistanceMode::Forward, -1, -1).size(), 0u);
  EXPECT_EQ(error_of([&] { directional_lane_distance_matrix(lanes, LaneDistanceMode::Forward, 1, -1); }),
            "invalid input: lane coordinates and endpoint weights must be finite, with non-negative weights");

  const std::pair<const char*, LaneDistanceMode> names[] = {{"Forward", LaneDistanceMode::Forward},
                                                            {"endpoint", LaneDistanceMode::Forward},
                                                            {"REVERSE", LaneDistanceMode::Crossed},
                                                            {"MIN", LaneDistanceMode::Minimum}};
  for (const auto& [name, mode] : names) EXPECT_EQ(parse_lane_distance_mode(name), mode) << name;
  for (const char* bad : {"cross", "min_", " forward"}) {
    EXPECT_EQ(error_of([&] { parse_lane_distance_mode(bad); }),
              "invalid input: directional lane distance mode must be forward, crossed, or minimum");
  }
}

TEST(DeterministicNeighbors, OrderTiesAndEmptyCases) {
  const std::vector<Point> coords = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {3, 3}};
  const std::vector<Point> targets = {{0, 0}, {3, 2.5}};
  const auto lists = deterministic_neighbors(coords, targets, 3);
  EXPECT_EQ(lists, (std::vector<std::vector<std::size_t>>{{0, 1, 2}, {4, 0, 1}}));
  EXPECT_EQ(deterministic_neighbors(coords, targets, 10)[0], (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  // k = 0 never resolves the backend; a NaN is refused before it is.
  EXPECT_EQ(deterministic_neighbors(coords, targets, 0, "no-such-backend"),
            (std::vector<std::vector<std::size_t>>{{}, {}}));
  EXPECT_EQ(deterministic_neighbors({}, targets, 2), (std::vector<std::vector<std::size_t>>{{}, {}}));
  EXPECT_TRUE(deterministic_neighbors(coords, {}, 2).empty());
  EXPECT_EQ(error_of([&] { deterministic_neighbors(coords, std::vector<Point>{{NAN, 0}}, 2, "no-such-backend"); }),
            "invalid input: neighbor coordinates and targets must be finite");
  EXPECT_EQ(error_of([&] { deterministic_neighbors(coords, targets, 2, "no-such-backend"); }).rfind(
                "invalid input: unknown compute backend", 0),
            0u);
}

}  // namespace
}  // namespace vantrel::geostats

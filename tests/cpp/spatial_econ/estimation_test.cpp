#include <cmath>
#include <mutex>

#include "test_support.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/spatial_econ/estimation.hpp"

namespace vantrel::spatial_econ {
namespace {

using testing::error_of;

TEST(SearchSpatialParameter, GridGoldenSectionAndChoice) {
  std::mutex guard;
  std::vector<double> seen;
  // A smooth likelihood peaked at 0.3: 201 + 2 + 80 evaluations, the optimum refined to rounding.
  const auto evaluate = [&](double v) {
    const std::lock_guard<std::mutex> lock(guard);
    seen.push_back(v);
    return SpatialCandidate{{v}, v, -(v - 0.3) * (v - 0.3)};
  };
  const SpatialCandidate chosen = search_spatial_parameter(1.0, evaluate);
  EXPECT_EQ(seen.size(), 283u);
  EXPECT_NEAR(chosen.parameter, 0.3, 1e-9);
  std::sort(seen.begin(), seen.begin() + 201);
  EXPECT_EQ(seen.front(), -0.999);
  EXPECT_EQ(seen[100], 1.1102230246251565e-16);
  EXPECT_EQ(seen[200], 0.9990000000000002);
}

TEST(SearchSpatialParameter, BoundaryOptimaAndFailuresAreRefused) {
  const auto rising = [](double v) { return SpatialCandidate{{}, v, v}; };
  EXPECT_EQ(error_of([&] { search_spatial_parameter(1.0, rising); }),
            "spatial likelihood optimum reached the admissible stability boundary");
  const auto falling = [](double v) { return SpatialCandidate{{}, v, -v}; };
  EXPECT_EQ(error_of([&] { search_spatial_parameter(0.5, falling); }),
            "spatial likelihood optimum reached the admissible stability boundary");
  const auto failing = [](double v) -> SpatialCandidate {
    if (v > 0.5) throw SpatialEconError::singular_system();
    return SpatialCandidate{{}, v, 0.0};
  };
  EXPECT_EQ(error_of([&] { search_spatial_parameter(1.0, failing, 2); }),
            "linear system is singular or ill-conditioned");
}

TEST(SearchSpatialParameter, TheLowestFailingGridPointIsReportedAndCtrlCStops) {
  // Points 37 and 120 upwards fail, each naming itself; whatever the schedule, 37 is reported.
  const double c = 0.999;
  const auto index_of = [&](double v) { return static_cast<int>(std::lround((v + c) * 200.0 / (c + c))); };
  const auto failing = [&](double v) -> SpatialCandidate {
    const int i = index_of(v);
    if (i == 37 || i >= 120) throw SpatialEconError::invalid_argument("point " + std::to_string(i));
    return SpatialCandidate{{}, v, -v * v};
  };
  for (int run = 0; run < 20; ++run) {
    EXPECT_EQ(error_of([&] { search_spatial_parameter(1.0, failing); }), "point 37");
    EXPECT_EQ(error_of([&] { search_spatial_parameter(1.0, failing, 3); }), "point 37");
  }
  // A pending Ctrl-C stops the search before its next evaluation.
  accel::set_interrupt_poll([] { return true; });
  bool interrupted = false;
  try {
    search_spatial_parameter(1.0, [](double v) { return SpatialCandidate{{}, v, -v * v}; });
  } catch (const accel::Interrupted&) {
    interrupted = true;
  }
  accel::set_interrupt_poll(nullptr);
  EXPECT_TRUE(interrupted);
}

TEST(SearchSpatialParameter, TiesGoToTheHigherGridIndexThenKeepTheGridPoint) {
  // A flat likelihood: the top grid point is the last but one... every point ties, so index 200
  // wins and the boundary rule fires.
  const auto flat = [](double v) { return SpatialCandidate{{}, v, 1.0}; };
  EXPECT_EQ(error_of([&] { search_spatial_parameter(1.0, flat); }),
            "spatial likelihood optimum reached the admissible stability boundary");
  // Two equal peaks at grid points 50 and 150: the higher index is refined; with equal refined
  // values the grid point is kept.
  const double c = 0.999;
  const double v50 = 50.0 * (c + c) / 200.0 - c;
  const double v150 = 150.0 * (c + c) / 200.0 - c;
  const auto twin = [&](double v) { return SpatialCandidate{{}, v, (v == v50 || v == v150) ? 1.0 : 0.0}; };
  EXPECT_EQ(search_spatial_parameter(1.0, twin).parameter, v150);
}

TEST(GaussianLogLikelihood, ValueAndRefusals) {
  const std::vector<double> r = {1.0, -1.0};
  EXPECT_DOUBLE_EQ(gaussian_log_likelihood(r, 0.5), 0.5 - 1.0 * (std::log(6.283185307179586) + 1.0));
  const char* variance = "Gaussian likelihood requires positive finite innovation variance";
  EXPECT_EQ(error_of([] { gaussian_log_likelihood(std::vector<double>{0.0, 0.0}, 0.0); }), variance);
  EXPECT_EQ(error_of([] { gaussian_log_likelihood(std::vector<double>{}, 0.0); }), variance);
  EXPECT_EQ(error_of([&] { gaussian_log_likelihood(r, INFINITY); }), variance);
}

TEST(CheckSpatialParameter, MessagesInPlainDecimals) {
  EXPECT_EQ(error_of([] { check_spatial_parameter("rho", 1.0, 1.0); }),
            "rho=1 is outside the admissible interval (-1, 1)");
  EXPECT_EQ(error_of([] { check_spatial_parameter("spatial parameter", NAN, 0.5); }),
            "spatial parameter=NaN is outside the admissible interval (-0.5, 0.5)");
  EXPECT_EQ(error_of([] { check_spatial_parameter("rho", -0.00000001, 0.00000001); }),
            "rho=-0.00000001 is outside the admissible interval (-0.00000001, 0.00000001)");
  EXPECT_EQ(error_of([] { check_spatial_parameter("rho", 0.999, 1.0); }), "<no error>");
}

TEST(SpatialParameterBound, ReciprocalOfTheLargestRowSum) {
  EXPECT_EQ(spatial_parameter_bound(testing::lattice(3, 3)), 1.0);
  EXPECT_EQ(spatial_parameter_bound(testing::lattice(3, 3, false)), 0.25);
  const auto zero = geo_core::SpatialWeights{2, {0, 1, 1}, {1}, {0.0}, std::nullopt, false};
  EXPECT_EQ(error_of([&] { spatial_parameter_bound(zero); }),
            "a spatial dependence model requires at least one positive spatial weight");
}

}  // namespace
}  // namespace vantrel::spatial_econ

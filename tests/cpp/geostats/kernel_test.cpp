#include <cmath>

#include "test_support.hpp"
#include "vantrel/geostats/kernel.hpp"

namespace vantrel::geostats {
namespace {

using testing::error_of;

TEST(CovarianceKernel, NamesParseBackAndAliasesAreTolerated) {
  const std::pair<const char*, CovarianceKernel> names[] = {
      {"exp", CovarianceKernel::Exponential},         {"Squared_Exponential", CovarianceKernel::Gaussian},
      {"RBF", CovarianceKernel::Gaussian},            {"matern-5/2", CovarianceKernel::Matern52},
      {"Matern1.5", CovarianceKernel::Matern32},      {"matern_3_2", CovarianceKernel::Matern32},
      {"matern2.5", CovarianceKernel::Matern52},      {"exponential", CovarianceKernel::Exponential},
  };
  for (const auto& [name, kernel] : names) EXPECT_EQ(parse_covariance_kernel(name), kernel) << name;
  for (const auto kernel : {CovarianceKernel::Exponential, CovarianceKernel::Gaussian, CovarianceKernel::Matern32,
                            CovarianceKernel::Matern52}) {
    EXPECT_EQ(parse_covariance_kernel(covariance_kernel_name(kernel)), kernel);
    EXPECT_EQ(kernel_correlation(kernel, 0.0), 1.0);
  }
  EXPECT_EQ(error_of([] { parse_covariance_kernel("Spherical-Model"); }),
            "invalid input: unknown covariance kernel sphericalmodel");
  EXPECT_DOUBLE_EQ(kernel_correlation(CovarianceKernel::Gaussian, 2.0), std::exp(-4.0));
  const double e = 1.7320508075688772;
  EXPECT_DOUBLE_EQ(kernel_correlation(CovarianceKernel::Matern32, 1.0), std::exp(-e) * (e + 1.0));
}

TEST(NearestNeighborGPConfig, ChecksInOrder) {
  struct Case {
    std::function<void(NearestNeighborGPConfig&)> edit;
    const char* message;
  };
  const Case cases[] = {
      {[](auto& c) { c.range = 0.0; c.sill = -1.0; }, "invalid input: range must be finite and positive"},
      {[](auto& c) { c.range = INFINITY; }, "invalid input: range must be finite and positive"},
      {[](auto& c) { c.sill = NAN; }, "invalid input: sill must be finite and positive"},
      {[](auto& c) { c.nugget = -1e-300; }, "invalid input: nugget must be finite and nonnegative"},
      {[](auto& c) { c.anisotropy_angle_degrees = INFINITY; }, "invalid input: anisotropy angle must be finite"},
      {[](auto& c) { c.anisotropy_scaling = 0.0; }, "invalid input: anisotropy scaling must be finite and positive"},
      {[](auto& c) { c.n_neighbors = 0; }, "invalid input: n_neighbors must be positive"},
      {[](auto& c) { c.duplicate_tolerance = NAN; }, "invalid input: duplicate_tolerance must be finite and nonnegative"},
      {[](auto& c) { c.nugget = -0.0; c.range = 5e-324; c.brute_force_threshold = 0; }, "<no error>"},
  };
  for (const Case& c : cases) {
    NearestNeighborGPConfig config;
    c.edit(config);
    EXPECT_EQ(error_of([&] { validate_nearest_neighbor_gp_config(config); }), c.message);
  }
  NearestNeighborGPConfig config;
  config.kernel = CovarianceKernel::Matern32;
  EXPECT_EQ(nearest_neighbor_gp_config_json(config),
            "{\"range\":1.0,\"sill\":1.0,\"nugget\":1e-6,\"anisotropy_angle_degrees\":0.0,\"anisotropy_scaling\":1.0,"
            "\"n_neighbors\":16,\"brute_force_threshold\":2048,\"duplicate_tolerance\":0.0,\"kernel\":\"matern_3_2\"}");
}

TEST(AnisotropyTransform, RotatesThenScalesTheSecondAxis) {
  EXPECT_EQ(anisotropy_transform({3.0, -2.0}, 0.0, 1.0), (Point{3.0, -2.0}));
  const Point p = anisotropy_transform({2.0, 0.0}, 90.0, 2.0);
  EXPECT_NEAR(std::hypot(p[0], p[1]), 1.0, 1e-15);
  const Point q = anisotropy_transform({0.0, 2.0}, 90.0, 2.0);
  EXPECT_NEAR(std::hypot(q[0], q[1]), 2.0, 1e-15);
}

}  // namespace
}  // namespace vantrel::geostats

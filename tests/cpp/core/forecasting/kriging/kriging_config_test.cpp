#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/forecasting/kriging/config.hpp"

namespace vantrel::forecasting {
namespace {

using core::testing::invalid_input_message;
using core::testing::kNaN;
using core::testing::kInf;

OrdinaryKrigingConfig base_config() { return kriging_config_new(1.0, 0.0); }

TEST(KrigingConfigTest, Defaults) {
  const auto config = kriging_config_new(2.5, 0.1);
  EXPECT_EQ(config.range, 2.5);
  EXPECT_EQ(config.nugget, 0.1);
  EXPECT_EQ(config.sill, 1.0);
  EXPECT_EQ(config.variogram_model, VariogramModel::Exponential);
  EXPECT_EQ(config.drift, KrigingDrift::Ordinary);
  EXPECT_EQ(config.anisotropy_angle_degrees, 0.0);
  EXPECT_EQ(config.anisotropy_scaling, 1.0);
  EXPECT_FALSE(config.max_neighbors);
  EXPECT_EQ(config.min_neighbors, 1u);
  EXPECT_FALSE(config.max_distance);
  EXPECT_TRUE(is_all_neighbor_config(config));
  EXPECT_EQ(drift_term_count(KrigingDrift::Ordinary), 1u);
  EXPECT_EQ(drift_term_count(KrigingDrift::Linear), 3u);
  EXPECT_EQ(variogram_model_lower_name(VariogramModel::Spherical), "spherical");
  EXPECT_EQ(kriging_drift_lower_name(KrigingDrift::Linear), "linear");
}

TEST(KrigingConfigTest, ValidationMessages) {
  OrdinaryKrigingConfig linear = base_config();
  linear.drift = KrigingDrift::Linear;
  OrdinaryKrigingConfig bad_sill = base_config();
  bad_sill.sill = 0.0;
  struct Case {
    const char* label;
    std::function<void()> call;
    std::string message;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"defaults", [] { kriging_config_new(1.0, 0.0); }, ""},
      {"zero range", [] { kriging_config_new(0.0, 0.0); }, "range must be positive and finite"},
      {"infinite range", [] { kriging_config_new(kInf, 0.0); }, "range must be positive and finite"},
      {"subnormal range", [] { kriging_config_new(4.9e-324, 0.0); }, ""},
      {"negative zero nugget", [] { kriging_config_new(1.0, -0.0); }, ""},
      {"negative nugget", [] { kriging_config_new(1.0, -1e-300); }, "nugget must be finite and non-negative"},
      {"nan nugget", [] { kriging_config_new(1.0, kNaN); }, "nugget must be finite and non-negative"},
      {"zero sill", [] { kriging_config_with_sill(base_config(), 0.0); }, "sill must be positive and finite"},
      {"angle before scaling", [] { kriging_config_with_anisotropy(base_config(), kNaN, 0.0); },
       "anisotropy_angle_degrees must be finite"},
      {"zero scaling", [] { kriging_config_with_anisotropy(base_config(), 10.0, 0.0); },
       "anisotropy_scaling must be positive and finite"},
      {"builder on an invalid record", [&] { kriging_config_with_anisotropy(bad_sill, 0.0, 1.0); },
       "sill must be positive and finite"},
      {"zero max neighbours", [] { kriging_config_with_neighbor_limits(base_config(), 0, 1, std::nullopt); },
       "max_neighbors must be positive when provided"},
      {"min above max", [] { kriging_config_with_neighbor_limits(base_config(), 2, 3, std::nullopt); },
       "min_neighbors must be <= max_neighbors"},
      {"zero min", [] { kriging_config_with_neighbor_limits(base_config(), std::nullopt, 0, std::nullopt); },
       "min_neighbors must be positive"},
      {"linear drift needs three", [&] { kriging_config_with_neighbor_limits(linear, 2, 1, std::nullopt); },
       "max_neighbors must be at least 3 for Linear kriging drift"},
      {"zero max distance", [] { kriging_config_with_neighbor_limits(base_config(), std::nullopt, 1, 0.0); },
       "max_distance must be positive and finite"},
      {"limits accepted", [] { kriging_config_with_neighbor_limits(base_config(), 8, 2, 3.5); }, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invalid_input_message(c.call), c.message.empty() ? "<no error>" : c.message) << c.label;
  }
}

TEST(KrigingConfigTest, ObservationMessages) {
  struct Case {
    std::vector<KrigingObservation> observations;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, "kriging observations must not be empty"},
      {{{0, 0, 1}, {kNaN, 0, 1}}, "kriging observation 1 coordinates must be finite"},
      {{{0, 0, kNaN}}, "kriging observation 0 value must be finite"},
      {{{0, kInf, kNaN}}, "kriging observation 0 coordinates must be finite"},
      {{{0, 0, 1}, {1, 1, -2}}, "<no error>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invalid_input_message([&] { validate_kriging_observations(c.observations); }), c.message);
  }
}

TEST(KrigingConfigTest, VariogramValues) {
  OrdinaryKrigingConfig config = kriging_config_with_sill(kriging_config_new(2.0, 0.25), 1.5);
  for (const auto model :
       {VariogramModel::Exponential, VariogramModel::Gaussian, VariogramModel::Spherical, VariogramModel::Linear}) {
    config.variogram_model = model;
    EXPECT_EQ(variogram_value(config, 0.0), 0.25) << variogram_model_name(model);
  }
  config.variogram_model = VariogramModel::Spherical;
  EXPECT_EQ(variogram_value(config, 2.0), 0.25 + 1.5);
  EXPECT_EQ(variogram_value(config, 5.0), 0.25 + 1.5);
  EXPECT_DOUBLE_EQ(variogram_value(config, 1.0), 0.25 + 1.5 * (0.75 - 0.0625));
  config.variogram_model = VariogramModel::Linear;
  EXPECT_EQ(variogram_value(config, 4.0), 0.25 + 2.0 * 1.5);
  config.variogram_model = VariogramModel::Exponential;
  EXPECT_DOUBLE_EQ(variogram_value(config, 2.0), 0.25 + 1.5 * (1.0 - std::exp(-1.0)));
  config.variogram_model = VariogramModel::Gaussian;
  EXPECT_DOUBLE_EQ(variogram_value(config, 4.0), 0.25 + 1.5 * (1.0 - std::exp(-4.0)));
}

TEST(KrigingConfigTest, AnisotropicDistance) {
  const auto rotated = kriging_config_with_anisotropy(base_config(), 90.0, 2.0);
  // The axis at the angle keeps its lengths; lengths across it are divided by the scaling.
  EXPECT_NEAR(anisotropic_distance(rotated, {0, 0}, {0, 2}), 2.0, 1e-15);
  EXPECT_NEAR(anisotropic_distance(rotated, {0, 0}, {2, 0}), 1.0, 1e-15);
  EXPECT_EQ(anisotropic_distance(base_config(), {1, 1}, {4, 5}), 5.0);
  // Distances between anisotropic points are anisotropic distances.
  const auto tilted = kriging_config_with_anisotropy(base_config(), 35.0, 3.0);
  const KrigingPoint a{1.25, -0.5};
  const KrigingPoint b{-2.0, 3.75};
  const auto pa = anisotropic_point(tilted, a);
  const auto pb = anisotropic_point(tilted, b);
  EXPECT_NEAR(std::hypot(double(pb[0]) - pa[0], double(pb[1]) - pa[1]), anisotropic_distance(tilted, a, b), 1e-5);
  EXPECT_EQ(anisotropic_distance(tilted, a, b), anisotropic_distance(tilted, b, a));
}

}  // namespace
}  // namespace vantrel::forecasting

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/accel/capacity.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/core/booster/backend.hpp"
#include "vantrel/forecasting/kriging/errors.hpp"
#include "vantrel/forecasting/kriging/system.hpp"

namespace vantrel::forecasting {
namespace {

using core::testing::invalid_input_message;
using core::testing::kNaN;

// The elimination exactly as written out for one column at a time, unblocked.
std::optional<KrigingLuFactors> reference_factorize(KrigingMatrix matrix) {
  const std::size_t m = matrix.size;
  auto& a = matrix.entries;
  for (const double v : a) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  std::vector<double> scale(m, 0.0);
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < m; ++j) scale[i] = std::max(scale[i], std::fabs(a[i * m + j]));
    if (scale[i] == 0.0) return std::nullopt;
  }
  std::vector<std::size_t> perm(m);
  std::iota(perm.begin(), perm.end(), std::size_t{0});
  for (std::size_t j = 0; j < m; ++j) {
    std::size_t p = j;
    double best = std::fabs(a[j * m + j]) / scale[j];
    for (std::size_t k = j + 1; k < m; ++k) {
      const double ratio = std::fabs(a[k * m + j]) / scale[k];
      if (ratio >= best) {
        best = ratio;
        p = k;
      }
    }
    const double pivot = a[p * m + j];
    if (!std::isfinite(pivot) || std::fabs(pivot) <= std::max(scale[p], 2.2250738585072014e-308) * 0x1p-45) {
      return std::nullopt;
    }
    for (std::size_t c = 0; c < m; ++c) std::swap(a[j * m + c], a[p * m + c]);
    std::swap(perm[j], perm[p]);
    std::swap(scale[j], scale[p]);
    for (std::size_t r = j + 1; r < m; ++r) {
      const double l = a[r * m + j] / a[j * m + j];
      if (!std::isfinite(l)) return std::nullopt;
      a[r * m + j] = l;
      for (std::size_t c = j + 1; c < m; ++c) {
        a[r * m + c] = a[r * m + c] - a[j * m + c] * l;
        if (!std::isfinite(a[r * m + c])) return std::nullopt;
      }
    }
  }
  return KrigingLuFactors{m, std::move(a), std::move(perm)};
}

KrigingMatrix random_matrix(std::size_t m, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  KrigingMatrix matrix{m, std::vector<double>(m * m)};
  for (double& v : matrix.entries) v = uniform(rng);
  return matrix;
}

TEST(KrigingSystemTest, BlockedFactorisationMatchesTheElimination) {
  for (const std::size_t m : {1u, 2u, 5u, 31u, 32u, 33u, 64u, 97u, 200u}) {
    const auto matrix = random_matrix(m, 17 + m);
    const auto expected = reference_factorize(matrix);
    const auto actual = kriging_lu_factorize(matrix);
    ASSERT_TRUE(expected && actual) << m;
    EXPECT_EQ(actual->permutation, expected->permutation) << m;
    EXPECT_TRUE(actual->rows == expected->rows) << "factors differ in some bit for size " << m;
  }
  // A kriging matrix: zero diagonal, drift border, many equal magnitudes.
  std::vector<KrigingObservation> observations;
  for (int i = 0; i < 150; ++i) observations.push_back({std::fmod(i * 0.37, 5.0), std::fmod(i * 0.53, 7.0), 0.0});
  OrdinaryKrigingConfig config = kriging_config_new(2.0, 0.01);
  config.drift = KrigingDrift::Linear;
  const auto matrix = build_kriging_matrix(observations, config, core::default_backend_selection());
  const auto expected = reference_factorize(matrix);
  const auto actual = kriging_lu_factorize(matrix);
  ASSERT_TRUE(expected && actual);
  EXPECT_EQ(actual->permutation, expected->permutation);
  EXPECT_TRUE(actual->rows == expected->rows);
}

TEST(KrigingSystemTest, PivotTiesGoToTheLaterRow) {
  // Column 0 holds equal scaled magnitudes in rows 0 and 2.
  const KrigingMatrix matrix{3, {2, 1, 0, 1, 3, 1, 2, 0, 1}};
  const auto factors = kriging_lu_factorize(matrix);
  ASSERT_TRUE(factors);
  EXPECT_EQ(factors->permutation[0], 2u);
}

TEST(KrigingSystemTest, FactorisationRefusals) {
  EXPECT_FALSE(kriging_lu_factorize({2, {1, 2, 2, 4}}));               // singular
  EXPECT_FALSE(kriging_lu_factorize({2, {1, 2, 0, 0}}));               // zero row
  EXPECT_FALSE(kriging_lu_factorize({2, {1, kNaN, 0, 1}}));            // not finite
  EXPECT_FALSE(kriging_lu_factorize({2, {1, 2, 3}}));                  // not square
  EXPECT_FALSE(kriging_lu_factorize({2, {1, 1, 1, 1 + 0x1p-50}}));     // pivot below the relative tolerance
  ASSERT_TRUE(kriging_lu_factorize({2, {1, 1, 1, 1 + 0x1p-40}}));
}

TEST(KrigingSystemTest, SolveReproducesTheRightHandSide) {
  const auto matrix = random_matrix(70, 5);
  const auto factors = kriging_lu_factorize(matrix);
  ASSERT_TRUE(factors);
  std::vector<double> rhs(70);
  for (std::size_t i = 0; i < rhs.size(); ++i) rhs[i] = std::cos(0.1 * static_cast<double>(i));
  const auto x = kriging_lu_solve(*factors, rhs);
  ASSERT_TRUE(x);
  for (std::size_t r = 0; r < 70; ++r) {
    double sum = 0.0;
    for (std::size_t c = 0; c < 70; ++c) sum += matrix(r, c) * (*x)[c];
    EXPECT_NEAR(sum, rhs[r], 1e-10) << r;
  }
  EXPECT_FALSE(kriging_lu_solve(*factors, std::vector<double>(69, 1.0)));
  rhs[3] = kNaN;
  EXPECT_FALSE(kriging_lu_solve(*factors, rhs));
}

TEST(KrigingSystemTest, MatrixLayout) {
  const std::vector<KrigingObservation> observations{{0, 0, 1}, {1, 0, 2}, {0, 1, 3}};
  const auto config = kriging_config_new(1.0, 0.5);
  const auto matrix = build_kriging_matrix(observations, config, core::default_backend_selection());
  ASSERT_EQ(matrix.size, 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(matrix(i, i), 0.0);  // whatever the nugget
    EXPECT_EQ(matrix(3, i), 1.0);
    EXPECT_EQ(matrix(i, 3), 1.0);
  }
  EXPECT_EQ(matrix(3, 3), 0.0);
  EXPECT_EQ(matrix(0, 1), variogram_value(config, 1.0));
  EXPECT_EQ(matrix(1, 2), variogram_value(config, std::sqrt(2.0)));
  EXPECT_EQ(matrix(1, 2), matrix(2, 1));

  OrdinaryKrigingConfig linear = config;
  linear.drift = KrigingDrift::Linear;
  const std::vector<KrigingObservation> shifted{{5, 7, 1}, {6, 7, 2}, {5, 9, 3}};
  const auto bordered = build_kriging_matrix(shifted, linear, core::default_backend_selection());
  ASSERT_EQ(bordered.size, 6u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(bordered(i, 4), shifted[i].x);  // unchanged, not centred
    EXPECT_EQ(bordered(5, i), shifted[i].y);
  }
  for (std::size_t r = 3; r < 6; ++r) {
    for (std::size_t c = 3; c < 6; ++c) EXPECT_EQ(bordered(r, c), 0.0);
  }
}

TEST(KrigingSystemTest, BuildMessages) {
  const std::vector<KrigingObservation> twins{{0, 0, 1}, {0, 0, 2}, {1, 1, 0}};
  const std::vector<KrigingObservation> two{{0, 0, 1}, {1, 0, 2}};
  OrdinaryKrigingConfig linear = kriging_config_new(1.0, 0.0);
  linear.drift = KrigingDrift::Linear;
  struct Case {
    const char* label;
    std::vector<KrigingObservation> observations;
    OrdinaryKrigingConfig config;
    std::string backend;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"twin points without nugget", twins, kriging_config_new(1.0, 0.0), "cpu",
       "kriging system is singular or numerically ill-conditioned; adjust coordinates, variogram scale, or nugget"},
      {"twin points with nugget", twins, kriging_config_new(1.0, 1e-6), "cpu", "<no error>"},
      {"linear drift with two", two, linear, "cpu", "kriging drift Linear requires at least 3 observations; got 2"},
      {"neighbour config", two, kriging_config_with_neighbor_limits(kriging_config_new(1.0, 0.0), std::nullopt, 1, 5.0),
       "no-such-backend",
       "OrdinaryKrigingSystem requires all-neighbor config; use ordinary_kriging_predict_many for max_neighbors or "
       "max_distance"},
      {"min neighbours", two, kriging_config_with_neighbor_limits(kriging_config_new(1.0, 0.0), std::nullopt, 3,
                                                                   std::nullopt),
       "cpu", "kriging found 2 neighbors, but min_neighbors is 3"},
      {"unknown backend", two, kriging_config_new(1.0, 0.0), "tpu",
       "unknown compute backend \"tpu\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"},
      {"empty observations", {}, kriging_config_new(1.0, 0.0), "cpu", "kriging observations must not be empty"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invalid_input_message([&] { build_ordinary_kriging_system(c.observations, c.config, c.backend); }),
              c.message)
        << c.label;
  }
  // Too few observations for min_neighbors is the shortfall kind callers may fall back on.
  EXPECT_THROW(build_ordinary_kriging_system(two, cases[4].config, "cpu"), KrigingNeighborShortfall);
  EXPECT_THROW(
      {
        try {
          build_ordinary_kriging_system(two, linear, "cpu");
        } catch (const KrigingNeighborShortfall&) {
          ADD_FAILURE() << "a drift shortfall of observations is not a neighbour shortfall";
        }
      },
      core::ModelError);
}

// A factorisation of thousands of observations runs for minutes: it stops on request between
// panels. A system whose matrix cannot be held is refused before anything is allocated.
TEST(KrigingSystemTest, StopsOnRequestAndRefusesSystemsBeyondMemory) {
  accel::set_interrupt_poll([] { return true; });
  EXPECT_THROW(kriging_lu_factorize(random_matrix(64, 3)), accel::Interrupted);
  accel::set_interrupt_poll(nullptr);
  ASSERT_TRUE(kriging_lu_factorize(random_matrix(64, 3)).has_value());

  std::vector<KrigingObservation> many(2'000'000);
  for (std::size_t i = 0; i < many.size(); ++i) {
    many[i] = KrigingObservation{static_cast<double>(i % 1000), static_cast<double>(i / 1000), 1.0};
  }
  try {
    build_ordinary_kriging_system(many, kriging_config_new(1.0, 0.1), "cpu");
    ADD_FAILURE() << "no refusal";
  } catch (const accel::CapacityExceeded& refused) {
    EXPECT_EQ(std::string(refused.what()).rfind(
                  "the all-neighbor kriging system of 2000000 observations is too large: it would need ", 0),
              0u)
        << refused.what();
  }
}

}  // namespace
}  // namespace vantrel::forecasting

#include <cmath>

#include "test_support.hpp"
#include "vantrel/geostats/variogram_fit.hpp"

namespace vantrel::geostats {
namespace {

using testing::error_of;
using Doubles = std::vector<double>;
using Kernels = std::vector<CovarianceKernel>;

TEST(FitVariogramWls, PicksTheSmallestWeightedErrorAndTheLowestCandidateOnTies) {
  const std::vector<VariogramBin> one = {{0.0, 1.0, 0.0, 0.5, 1}};
  const VariogramFit nugget = fit_variogram_wls(one, Kernels{}, Doubles{1}, Doubles{1}, Doubles{0, 0.5}, "cpu");
  EXPECT_EQ(nugget, (VariogramFit{CovarianceKernel::Exponential, 1.0, 1.0, 0.5, 0.0}));

  // Bins from an exponential model with range 2, sill 1.5, nugget 0.1 are matched exactly by it.
  std::vector<VariogramBin> bins;
  for (int k = 0; k < 6; ++k) {
    const double center = 0.5 + k;
    const double rho = std::exp(-center / 2.0);
    bins.push_back({center - 0.5, center + 0.5, center, (1.0 - (rho * 1.5) / 1.5) * 1.5 + 0.1,
                    static_cast<std::uint64_t>(10 + k)});
  }
  const VariogramFit fit = fit_variogram_wls(bins, Kernels{CovarianceKernel::Gaussian, CovarianceKernel::Exponential},
                                             Doubles{1, 2, 3}, Doubles{1, 1.5}, Doubles{0, 0.1}, "cpu");
  EXPECT_EQ(fit, (VariogramFit{CovarianceKernel::Exponential, 2.0, 1.5, 0.1, 0.0}));

  // A kernel listed twice: the first listing wins the tie; both paths agree without a backend.
  const Kernels twice = {CovarianceKernel::Matern32, CovarianceKernel::Matern32};
  EXPECT_EQ(fit_variogram_wls(bins, twice, Doubles{2}, Doubles{1.5}, Doubles{0.1}),
            fit_variogram_wls(bins, Kernels{CovarianceKernel::Matern32}, Doubles{2}, Doubles{1.5}, Doubles{0.1}));
}

TEST(FitVariogramWls, RefusalsInOrder) {
  const VariogramBin good{0.0, 1.0, 0.5, 0.5, 3};
  struct Case {
    std::vector<VariogramBin> bins;
    Doubles ranges, sills, nuggets;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{}, {1}, {1}, {0}, "invalid input: variogram fitting requires bins and nonempty candidate grids"},
      {{good}, {1}, {}, {0}, "invalid input: variogram fitting requires bins and nonempty candidate grids"},
      {{{-1.0, 1.0, 0.5, 0.5, 1}}, {1}, {1}, {0}, "invalid input: variogram bin 0 lag_start must be finite and nonnegative"},
      {{{1.0, 1.0, 1.0, 0.5, 1}}, {1}, {1}, {0},
       "invalid input: variogram bin 0 lag_end must be finite and greater than lag_start"},
      {{{0.0, 1.0, 1.5, 0.5, 1}}, {1}, {1}, {0},
       "invalid input: variogram bin 0 lag_center must be finite and within its lag bounds"},
      {{good, {0.0, 1.0, 0.5, -0.5, 1}, {0.0, 1.0, 0.5, 0.5, 0}}, {1}, {1}, {0},
       "invalid input: variogram bin 1 semivariance must be finite and nonnegative"},
      {{{0.0, 1.0, 1.0, 0.5, 0}}, {1}, {1}, {0}, "invalid input: variogram bin 0 pair_count must be positive"},
      {{good}, {-1}, {0}, {-1}, "invalid input: range candidates must contain only finite positive values"},
      {{good}, {1}, {0}, {0}, "invalid input: sill candidates must contain only finite positive values"},
      {{good}, {1}, {1}, {NAN}, "invalid input: nugget candidates must contain only finite nonnegative values"},
      {{{0.0, 1.0, 1.0, 1e300, 1}}, {1}, {1}, {0}, "invalid input: variogram candidate produced a non-finite weighted error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { fit_variogram_wls(c.bins, Kernels{}, c.ranges, c.sills, c.nuggets, "cpu"); }), c.message);
  }
}

}  // namespace
}  // namespace vantrel::geostats

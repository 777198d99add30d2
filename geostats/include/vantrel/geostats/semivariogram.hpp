#pragma once

// The binned empirical semivariogram of point values, with geometric anisotropy.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/geostats/kernel.hpp"

namespace vantrel::geostats {

// One lag class.
struct VariogramBin {
  double lag_start = 0.0;
  double lag_end = 0.0;
  double lag_center = 0.0;
  double semivariance = 0.0;
  std::uint64_t pair_count = 0;

  friend bool operator==(const VariogramBin&, const VariogramBin&) = default;
};

// The non-empty bins in ascending lag order: half the mean squared difference of the values of
// the pairs in each class. Pairs are taken row by row (i < j) and binned in that order; they are
// produced a block of rows at a time, so memory stays linear in the number of points. The backend
// (absent: "cpu") runs the pair distances on the accelerator from 128 points on.
std::vector<VariogramBin> empirical_semivariogram(std::span<const Point> coords, std::span<const double> values,
                                                  std::size_t bin_count, std::optional<double> max_distance,
                                                  double anisotropy_angle_degrees, double anisotropy_scaling,
                                                  std::optional<std::string_view> backend = std::nullopt);

// Compact JSON array of the bins.
std::string variogram_bins_json(std::span<const VariogramBin> bins);

}  // namespace vantrel::geostats

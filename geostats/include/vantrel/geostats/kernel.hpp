#pragma once

// The vocabulary of geostatistics: covariance kernels, the nearest-neighbour Gaussian-process
// configuration with its checks, and the anisotropy transform.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel::geostats {

// A point (x, y).
using Point = std::array<double, 2>;

// The order is the kernel's index.
enum class CovarianceKernel { Exponential = 0, Gaussian = 1, Matern32 = 2, Matern52 = 3 };

// Lower-cases ASCII letters, deletes every "-" and "_", then matches "exponential", "exp";
// "gaussian", "rbf", "squaredexponential"; "matern32", "matern3/2", "matern1.5"; "matern52",
// "matern5/2", "matern2.5". Else InvalidInput "unknown covariance kernel {normalised}".
CovarianceKernel parse_covariance_kernel(std::string_view name);

// "exponential", "squared_exponential", "matern_3_2", "matern_5_2".
std::string_view covariance_kernel_name(CovarianceKernel kernel);

// The correlation at scaled distance r; 1 at r = 0 for every kernel.
double kernel_correlation(CovarianceKernel kernel, double r);

struct NearestNeighborGPConfig {
  double range = 1.0;
  double sill = 1.0;
  double nugget = 1.0e-6;
  double anisotropy_angle_degrees = 0.0;
  double anisotropy_scaling = 1.0;
  std::size_t n_neighbors = 16;
  std::size_t brute_force_threshold = 2048;
  double duplicate_tolerance = 0.0;
  CovarianceKernel kernel = CovarianceKernel::Exponential;

  friend bool operator==(const NearestNeighborGPConfig&, const NearestNeighborGPConfig&) = default;
};

// The seven checks in order; returns the configuration unchanged.
NearestNeighborGPConfig validate_nearest_neighbor_gp_config(const NearestNeighborGPConfig& config);

// Compact JSON of the configuration, the kernel under its reported name.
std::string nearest_neighbor_gp_config_json(const NearestNeighborGPConfig& config);

// (x c + y s, (y c - x s) / scaling) with the angle in degrees.
Point anisotropy_transform(const Point& point, double angle_degrees, double scaling);

}  // namespace vantrel::geostats

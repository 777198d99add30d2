#include "vantrel/geostats/kernel.hpp"

#include <cmath>

#include "detail.hpp"
#include "vantrel/json/enum.hpp"
#include "vantrel/json/record.hpp"

namespace vantrel::geostats {

inline const auto& json_description(json::type_tag<CovarianceKernel>) {
  static const auto description = json::unit_enum<CovarianceKernel>(
      "CovarianceKernel", {{"exponential", CovarianceKernel::Exponential},
                           {"squared_exponential", CovarianceKernel::Gaussian},
                           {"matern_3_2", CovarianceKernel::Matern32},
                           {"matern_5_2", CovarianceKernel::Matern52}});
  return description;
}

inline const auto& json_description(json::type_tag<NearestNeighborGPConfig>) {
  using C = NearestNeighborGPConfig;
  static const auto description = json::record<C>(
      "NearestNeighborGPConfig", json::required("range", &C::range), json::required("sill", &C::sill),
      json::required("nugget", &C::nugget), json::required("anisotropy_angle_degrees", &C::anisotropy_angle_degrees),
      json::required("anisotropy_scaling", &C::anisotropy_scaling), json::required("n_neighbors", &C::n_neighbors),
      json::required("brute_force_threshold", &C::brute_force_threshold),
      json::required("duplicate_tolerance", &C::duplicate_tolerance), json::required("kernel", &C::kernel));
  return description;
}

CovarianceKernel parse_covariance_kernel(std::string_view name) {
  std::string normalised;
  for (const char c : name) {
    if (c == '-' || c == '_') continue;
    normalised.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  if (normalised == "exponential" || normalised == "exp") return CovarianceKernel::Exponential;
  if (normalised == "gaussian" || normalised == "rbf" || normalised == "squaredexponential") {
    return CovarianceKernel::Gaussian;
  }
  if (normalised == "matern32" || normalised == "matern3/2" || normalised == "matern1.5") {
    return CovarianceKernel::Matern32;
  }
  if (normalised == "matern52" || normalised == "matern5/2" || normalised == "matern2.5") {
    return CovarianceKernel::Matern52;
  }
  detail::fail("unknown covariance kernel " + normalised);
}

std::string_view covariance_kernel_name(CovarianceKernel kernel) {
  return json_description(json::type_tag<CovarianceKernel>{}).name_of(kernel);
}

double kernel_correlation(CovarianceKernel kernel, double r) {
  switch (kernel) {
    case CovarianceKernel::Exponential:
      return std::exp(-r);
    case CovarianceKernel::Gaussian:
      return std::exp(-(r * r));
    case CovarianceKernel::Matern32: {
      const double e = r * 1.7320508075688772;
      return std::exp(-e) * (e + 1.0);
    }
    case CovarianceKernel::Matern52: {
      const double e = r * 2.23606797749979;
      return std::exp(-e) * (e * e / 3.0 + (e + 1.0));
    }
  }
  return std::exp(-r);
}

NearestNeighborGPConfig validate_nearest_neighbor_gp_config(const NearestNeighborGPConfig& c) {
  if (!(std::isfinite(c.range) && c.range > 0.0)) detail::fail("range must be finite and positive");
  if (!(std::isfinite(c.sill) && c.sill > 0.0)) detail::fail("sill must be finite and positive");
  if (!(std::isfinite(c.nugget) && c.nugget >= 0.0)) detail::fail("nugget must be finite and nonnegative");
  if (!std::isfinite(c.anisotropy_angle_degrees)) detail::fail("anisotropy angle must be finite");
  if (!(std::isfinite(c.anisotropy_scaling) && c.anisotropy_scaling > 0.0)) {
    detail::fail("anisotropy scaling must be finite and positive");
  }
  if (c.n_neighbors == 0) detail::fail("n_neighbors must be positive");
  if (!(std::isfinite(c.duplicate_tolerance) && c.duplicate_tolerance >= 0.0)) {
    detail::fail("duplicate_tolerance must be finite and nonnegative");
  }
  return c;
}

std::string nearest_neighbor_gp_config_json(const NearestNeighborGPConfig& config) { return json::to_string(config); }

Point anisotropy_transform(const Point& point, double angle_degrees, double scaling) {
  const double theta = angle_degrees * 0.017453292519943295;
  const double s = std::sin(theta);
  const double c = std::cos(theta);
  const double x = point[0];
  const double y = point[1];
  return Point{x * c + y * s, (y * c - x * s) / scaling};
}

}  // namespace vantrel::geostats

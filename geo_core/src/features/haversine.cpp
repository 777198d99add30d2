#include <algorithm>
#include <cmath>

#include "vantrel/geo_core/feature_rows.hpp"

namespace vantrel::geo_core {

double haversine_distance_meters(double lat1, double lng1, double lat2, double lng2) {
  constexpr double k = 0.017453292519943295;  // degrees to radians
  const double phi1 = lat1 * k;
  const double phi2 = lat2 * k;
  const double dphi = phi2 - phi1;
  const double dlambda = lng2 * k - lng1 * k;
  const double s_phi = std::sin(dphi * 0.5);
  const double s_lambda = std::sin(dlambda * 0.5);
  const double a = s_phi * s_phi + s_lambda * s_lambda * (std::cos(phi2) * std::cos(phi1));
  // For (nearly) antipodal points the two terms can add up to one unit in the last place above 1,
  // where asin has no value: the distance is then half the circumference, not NaN. A NaN input
  // stays NaN.
  return std::asin(std::sqrt(std::min(a, 1.0))) * 12742.0 * 1000.0;
}

}  // namespace vantrel::geo_core

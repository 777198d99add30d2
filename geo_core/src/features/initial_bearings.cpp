#include <cmath>
#include <utility>

#include "../accelerated.hpp"
#include "../parallel.hpp"
#include "pair_checks.hpp"
#include "vantrel/geo_core/feature_rows.hpp"

namespace vantrel::geo_core {

std::vector<std::optional<BearingVector>> initial_bearing_unit_vector_rows_latlng(std::span<const LatLng> origins,
                                                                                  std::span<const LatLng> destinations,
                                                                                  std::string_view backend) {
  features::check_pairs(origins, destinations, [](const LatLng& p) { return std::pair(p.lat, p.lng); });
  // The name must still be a backend this build can run; the formula always runs here.
  accelerated::select_backend(backend, accel::AcceleratorOperation::VectorDispatch);
  constexpr double k = 0.017453292519943295;
  std::vector<std::optional<BearingVector>> rows(origins.size());
  parallel::for_each_index(rows.size(), 2048, [&](std::size_t i) {
    const LatLng a = origins[i], b = destinations[i];
    const double dlng = (b.lng - a.lng) * k;
    const double east = std::sin(dlng) * std::cos(b.lat * k);
    const double north = std::cos(a.lat * k) * std::sin(b.lat * k) - std::sin(a.lat * k) * std::cos(b.lat * k) * std::cos(dlng);
    const double q = north * north + east * east;
    const double m = std::sqrt(q);
    if (q != 0.0 && std::isfinite(m)) rows[i] = BearingVector{east / m, north / m};
  });
  return rows;
}

}  // namespace vantrel::geo_core

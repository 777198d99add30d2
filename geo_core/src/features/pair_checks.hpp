#pragma once

#include <cmath>
#include <span>

#include "vantrel/geo_core/error.hpp"

namespace vantrel::geo_core::features {

// The two checks of every origin-destination row builder, in order.
template <class P>
void check_pairs(std::span<const P> origins, std::span<const P> destinations, auto&& coordinates_of) {
  if (origins.size() != destinations.size()) {
    throw_geo_error("origins and destinations must have the same number of rows");
  }
  const auto finite = [&](const P& p) {
    const auto [a, b] = coordinates_of(p);
    return std::isfinite(a) && std::isfinite(b);
  };
  for (const P& p : origins) {
    if (!finite(p)) throw_geo_error("origins and destinations must be finite");
  }
  for (const P& p : destinations) {
    if (!finite(p)) throw_geo_error("origins and destinations must be finite");
  }
}

}  // namespace vantrel::geo_core::features

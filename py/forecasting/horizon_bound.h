// The largest horizon a forecast timestamp can be stepped to, the bound of every forecast utility: the
// utilities refuse more before anything is allocated for the forecast.
#pragma once

#include <cstdint>

#include <vantrel/core/error.hpp>

namespace vantrel::py::forecasting {

inline constexpr std::uint64_t kLargestHorizon = 2147483647ULL;

inline void check_horizon_bound(std::uint64_t horizon) {
  if (horizon > kLargestHorizon) core::throw_invalid_input("forecast horizon is too large");
}

}  // namespace vantrel::py::forecasting

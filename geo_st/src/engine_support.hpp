#pragma once

// The forecasting engines' shared helpers under their names in this component: size arithmetic and
// buffers checked before anything is allocated (MemoryError at the Python boundary), and independent
// tasks on the pool with the failure of the lowest failing index reported.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vantrel/accel/capacity.hpp"
#include "vantrel/forecasting/engine_support.hpp"

namespace vantrel::geo_st {

using accel::require_capacity;

using forecasting::checked_product;
using forecasting::checked_sum;
using forecasting::require_allocatable;
using forecasting::run_indexed_tasks;
using forecasting::saturating_product;
using forecasting::saturating_sum;
using forecasting::sized_vector;

// A forecast of `steps` rows of `width` values (a row keeps its bookkeeping beside them), held in
// `copies` lists, refused by name before the first row is made: "horizon {steps} over {width}
// {unit} is too large: ...".
inline void require_forecast_rows(std::uint64_t steps, std::size_t width, std::string_view unit,
                                  std::size_t copies = 1) {
  require_capacity("horizon " + std::to_string(steps) + " over " + std::to_string(width) + " " + std::string(unit),
                   {static_cast<std::size_t>(steps), saturating_sum(width, 3), copies}, sizeof(double));
}

}  // namespace vantrel::geo_st

#pragma once

// The forecasting engines' shared helpers under their names in this component: size arithmetic and
// buffers checked before anything is allocated (MemoryError at the Python boundary), and independent
// tasks on the pool with the failure of the lowest failing index reported.

#include "vantrel/forecasting/engine_support.hpp"

namespace vantrel::geo_st {

using forecasting::checked_product;
using forecasting::checked_sum;
using forecasting::require_allocatable;
using forecasting::run_indexed_tasks;
using forecasting::saturating_product;
using forecasting::saturating_sum;
using forecasting::sized_vector;

}  // namespace vantrel::geo_st

#pragma once
// The accelerator's dense layer for the forecasting combiners (ensemble means, reconciliation
// products), kept behind one seam so that builds without the accelerator library still link. The
// declarations are public (engine_support.hpp) so that other components' engines share the seam.

#include "vantrel/forecasting/engine_support.hpp"

namespace vantrel::forecasting::detail {

using vantrel::forecasting::accelerate_dense_work;
using vantrel::forecasting::accelerated_dense;
using vantrel::forecasting::saturating_product;

}  // namespace vantrel::forecasting::detail

#pragma once
// Caller-sized buffers (shared with other components' engines through the public header).

#include "vantrel/forecasting/engine_support.hpp"

namespace vantrel::forecasting::detail {

using vantrel::forecasting::checked_product;
using vantrel::forecasting::reserve_or_bad_alloc;

}  // namespace vantrel::forecasting::detail

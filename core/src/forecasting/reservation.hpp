#pragma once
// Caller-sized buffers. A count no vector can hold is an allocation failure (RequestTooLarge, shared
// with other components' engines through the public header); a request whose size the caller chose
// (series, steps, samples, levels, features) is measured against the machine's memory before
// anything is reserved, and refused with a text that says what was too large.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "vantrel/forecasting/engine_support.hpp"

namespace vantrel::forecasting::detail {

using vantrel::forecasting::checked_product;
using vantrel::forecasting::RequestTooLarge;
using vantrel::forecasting::reserve_or_bad_alloc;

// One caller-chosen size of a request and what it counts ("series", "steps", "samples").
struct RequestFactor {
  std::uint64_t count = 0;
  std::string_view unit;
};

// Refuses a request of `item_bytes` per item, the item count being the product of `factors`, when
// it needs more bytes than the machine holds (core::machine_memory_bytes): RequestTooLarge "{what}
// of 200 series x 2900000 steps needs N bytes, more than the M bytes of memory this machine holds"
// (without "N bytes," when N overflows a size). Returns the item count.
std::size_t check_request_size(std::string_view what, std::initializer_list<RequestFactor> factors,
                               std::size_t item_bytes);

// The values of a feature table of `rows` rows of `width` features (lags, windows, calendar and
// covariate columns), refused as check_request_size refuses.
inline std::size_t feature_table_size(std::size_t rows, std::size_t width) {
  return check_request_size("a lag feature table", {{rows, "rows"}, {width, "features"}}, sizeof(double));
}

}  // namespace vantrel::forecasting::detail

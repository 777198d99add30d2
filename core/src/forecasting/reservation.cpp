#include "forecasting/reservation.hpp"

#include "vantrel/core/utilities.hpp"

namespace vantrel::forecasting::detail {

std::size_t check_request_size(std::string_view what, std::initializer_list<RequestFactor> factors,
                               std::size_t item_bytes) {
  std::size_t items = 1;
  for (const RequestFactor& factor : factors) {
    items = factor.count > std::numeric_limits<std::size_t>::max()
                ? std::numeric_limits<std::size_t>::max()
                : saturating_product(items, static_cast<std::size_t>(factor.count));
  }
  const std::size_t needed = saturating_product(items, item_bytes);
  const std::size_t limit = core::machine_memory_bytes();
  if (needed <= limit && needed < std::numeric_limits<std::size_t>::max()) return items;
  std::string message(what);
  const char* separator = " of ";
  for (const RequestFactor& factor : factors) {
    message += separator;
    message += std::to_string(factor.count);
    message += ' ';
    message += factor.unit;
    separator = " x ";
  }
  if (needed < std::numeric_limits<std::size_t>::max()) message += " needs " + std::to_string(needed) + " bytes,";
  else message += " needs";
  message += " more than the " + std::to_string(limit) + " bytes of memory this machine holds";
  throw RequestTooLarge(std::move(message));
}

}  // namespace vantrel::forecasting::detail

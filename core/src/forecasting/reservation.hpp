#pragma once
// Caller-sized buffers. A count no vector can hold is an allocation failure (std::bad_alloc, which
// the Python boundary turns into MemoryError), never a length error; a request whose size the caller
// chose (series, steps, samples, levels, features) is measured against the machine's memory before
// anything is reserved, and refused with a text that says what was too large.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::forecasting::detail {

// An allocation refused before it was tried; what() says what was too large.
class RequestTooLarge : public std::bad_alloc {
 public:
  explicit RequestTooLarge(std::string message) : message_(std::make_shared<const std::string>(std::move(message))) {}
  const char* what() const noexcept override { return message_->c_str(); }

 private:
  std::shared_ptr<const std::string> message_;  // shared, so copying the exception cannot throw
};

template <class T>
void reserve_or_bad_alloc(std::vector<T>& values, std::size_t count) {
  if (count > values.max_size()) {
    throw RequestTooLarge("a list of " + std::to_string(count) + " values is more than a list can hold");
  }
  values.reserve(count);
}

// a * b, or RequestTooLarge when the product does not fit a size.
inline std::size_t checked_product(std::size_t a, std::size_t b) {
  if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) {
    throw RequestTooLarge("a table of " + std::to_string(a) + " x " + std::to_string(b) +
                          " values is more than a size can count");
  }
  return a * b;
}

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

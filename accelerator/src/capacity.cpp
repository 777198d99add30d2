#include "vantrel/accel/capacity.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <system_error>
#include <utility>

namespace vantrel::accel {

namespace {

constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

std::size_t control_group_limit() {
  std::ifstream in("/sys/fs/cgroup/memory.max");
  std::string text;
  if (!(in >> text) || text == "max") return kUnlimited;
  std::size_t limit = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), limit);
  if (result.ec != std::errc() || limit == 0) return kUnlimited;
  return limit;
}

std::size_t physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  std::size_t bytes = kUnlimited;
  if (pages > 0 && page_size > 0 &&
      __builtin_mul_overflow(static_cast<std::size_t>(pages), static_cast<std::size_t>(page_size), &bytes)) {
    return kUnlimited;
  }
  return bytes;
}

std::size_t address_space_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnlimited;
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace

CapacityExceeded::CapacityExceeded(std::string message)
    : message_(std::make_shared<const std::string>(std::move(message))) {}

std::size_t memory_capacity_bytes() {
  // Read once: the limits of a running process do not grow, and callers ask on every call.
  static const std::size_t bytes = std::min({physical_memory(), control_group_limit(), address_space_limit()});
  return bytes;
}

void require_capacity(std::string_view what, std::initializer_list<std::size_t> factors, std::size_t element_size) {
  std::size_t bytes = element_size;
  bool overflow = false;
  for (const std::size_t f : factors) overflow = overflow || __builtin_mul_overflow(bytes, f, &bytes);
  const std::size_t capacity = memory_capacity_bytes();
  if (!overflow && bytes <= capacity) return;
  const std::string needed = overflow ? "more than " + std::to_string(kUnlimited) : std::to_string(bytes);
  throw CapacityExceeded(std::string(what) + " is too large: it would need " + needed +
                         " bytes, more than the " + std::to_string(capacity) +
                         " bytes of memory this process can hold");
}

}  // namespace vantrel::accel

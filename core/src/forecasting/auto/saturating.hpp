#pragma once

#include <cstdint>

namespace vantrel::forecasting::detail {

// a - b, or 0 when b is larger: window and season lengths shrink to nothing rather than wrap.
inline std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace vantrel::forecasting::detail

#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

namespace vantrel::neural::detail {

// pool_average into a buffer the caller reuses (chunk >= 1): the training loop pools every window
// of every epoch without allocating.
inline void pool_average_into(std::span<const double> values, std::size_t chunk, std::vector<double>& out) {
  out.clear();
  for (std::size_t begin = 0, end = 0; begin < values.size(); begin = end) {
    end = begin + std::min(chunk, values.size() - begin);
    double sum = 0.0;
    for (std::size_t i = begin; i < end; ++i) sum += values[i];
    out.push_back(sum / static_cast<double>(end - begin));
  }
}

// ceil(n / chunk) for chunk >= 1.
inline std::size_t pooled_length(std::size_t n, std::size_t chunk) { return n / chunk + (n % chunk != 0 ? 1 : 0); }

}  // namespace vantrel::neural::detail

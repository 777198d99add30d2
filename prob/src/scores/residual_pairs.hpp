#pragma once

// Rows [a, b] whose differences the accelerator computes, laid out as one two-column block.

#include <cstddef>
#include <span>
#include <vector>

namespace vantrel::prob::detail {

inline void append_pairs(std::vector<double>& block, std::span<const double> a, std::span<const double> b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    block.push_back(a[i]);
    block.push_back(b[i]);
  }
}

}  // namespace vantrel::prob::detail

#pragma once

#include <cstddef>
#include <vector>

#include "vantrel/accel/matrix.hpp"

namespace vantrel::accel {

// A result matrix as a list of rows, to compare with hand-written rows.
template <class T>
std::vector<std::vector<T>> rows_of(const Matrix<T>& matrix) {
  std::vector<std::vector<T>> rows;
  for (std::size_t r = 0; r < matrix.rows; ++r) {
    const auto row = matrix.row(r);
    rows.emplace_back(row.begin(), row.end());
  }
  return rows;
}

}  // namespace vantrel::accel

#include "vantrel/neural/matrix.hpp"

#include <algorithm>
#include <new>
#include <string>

#include "numeric.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

FloatMatrix zero_matrix(std::size_t rows, std::size_t cols) {
  std::size_t count = 0;
  if (__builtin_mul_overflow(rows, cols, &count)) throw std::bad_alloc();
  FloatMatrix m;
  m.values.assign(detail::allocatable<float>(count), 0.0f);
  m.rows = rows;
  m.cols = cols;
  return m;
}

FloatMatrix matrix_from_rows(std::span<const std::vector<float>> rows, std::size_t width) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].size() != width) {
      throw_invalid_argument("row " + std::to_string(i) + " has width " + std::to_string(rows[i].size()) +
                             ", expected " + std::to_string(width));
    }
  }
  FloatMatrix m = zero_matrix(rows.size(), width);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::copy(rows[i].begin(), rows[i].end(), m.values.begin() + static_cast<std::ptrdiff_t>(i * width));
  }
  return m;
}

std::vector<std::vector<float>> rows_of(FloatMatrixView m) {
  std::vector<std::vector<float>> out;
  out.reserve(m.rows);
  for (std::size_t r = 0; r < m.rows; ++r) {
    const auto row = row_of(m, r);
    out.emplace_back(row.begin(), row.end());
  }
  return out;
}

}  // namespace vantrel::neural

#pragma once

// Row-major single-precision tables: feature rows in, embedding rows out. One flat buffer per
// table, row r at values[r * cols, (r + 1) * cols).

#include <cstddef>
#include <span>
#include <vector>

#include "vantrel/accel/matrix.hpp"

namespace vantrel::neural {

// The accelerator's row-major matrices, so that tables reach its operations without a copy.
template <class T>
using MatrixView = accel::MatrixView<T>;
template <class T>
using Matrix = accel::Matrix<T>;

using FloatMatrix = Matrix<float>;
using FloatMatrixView = MatrixView<float>;

template <class T>
MatrixView<T> view_of(const Matrix<T>& m) {
  return {std::span<const T>(m.values), m.rows, m.cols};
}

template <class T>
std::span<const T> row_of(MatrixView<T> m, std::size_t r) {
  return m.values.subspan(r * m.cols, m.cols);
}
template <class T>
std::span<const T> row_of(const Matrix<T>& m, std::size_t r) {
  return std::span<const T>(m.values).subspan(r * m.cols, m.cols);
}
template <class T>
std::span<T> row_of(Matrix<T>& m, std::size_t r) {
  return std::span<T>(m.values).subspan(r * m.cols, m.cols);
}

// rows x cols zeros; a size that does not fit in memory's address range is std::bad_alloc.
FloatMatrix zero_matrix(std::size_t rows, std::size_t cols);

// A table from separate rows that must all be `width` wide; the first row that is not fails with
// "row {} has width {}, expected {}" (NeuralError InvalidArgument).
FloatMatrix matrix_from_rows(std::span<const std::vector<float>> rows, std::size_t width);

// The rows as separate vectors (for callers that hand lists back).
std::vector<std::vector<float>> rows_of(FloatMatrixView m);

}  // namespace vantrel::neural

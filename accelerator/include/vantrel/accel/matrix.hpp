#pragma once

// Row-major matrices as the operations take and return them: one flat array with its shape, so
// that large tensors reach the kernels without being copied row by row.

#include <cstddef>
#include <limits>
#include <new>
#include <span>
#include <type_traits>
#include <vector>

namespace vantrel::accel {

// A read-only window on `rows` rows of `cols` values, row r at values[r*cols, (r+1)*cols).
// Nothing here checks that the values fill the shape: every operation refuses a view whose
// values length is not rows*cols before it reads anything.
template <class T>
struct MatrixView {
  std::span<const T> values;
  std::size_t rows = 0;
  std::size_t cols = 0;

  std::span<const T> row(std::size_t r) const { return values.subspan(r * cols, cols); }
};

// An owned matrix, laid out as MatrixView.
template <class T>
struct Matrix {
  std::vector<T> values;
  std::size_t rows = 0;
  std::size_t cols = 0;

  // rows x cols copies of `fill`; std::bad_alloc when rows*cols does not fit a size_t, as no
  // such matrix could be allocated.
  static Matrix filled(std::size_t rows, std::size_t cols, T fill = T{}) {
    std::size_t count = 0;
    if (__builtin_mul_overflow(rows, cols, &count)) throw std::bad_alloc();
    return Matrix{std::vector<T>(count, fill), rows, cols};
  }

  MatrixView<T> view() const { return MatrixView<T>{values, rows, cols}; }
  std::span<const T> row(std::size_t r) const { return view().row(r); }
  std::span<T> row(std::size_t r) { return std::span<T>(values).subspan(r * cols, cols); }

  friend bool operator==(const Matrix&, const Matrix&) = default;
};

// Rows given as lists into the one-array form the operations take, with the first row's width.
// A row of another width becomes a row of not-a-number values: every operation that reads rows
// refuses a non-finite value with the same message and at the same point of its checks as a
// ragged row ("dense layer inputs must be finite and rectangular", ...), while the cases that
// never look at the values (pair scoring without pairs, distances with an empty side) accept
// them as they always did. Callers holding lists of rows therefore see exactly the messages of
// the operations, in their order.
template <class T>
Matrix<T> matrix_from_rows(std::span<const std::vector<T>> rows) {
  static_assert(std::is_floating_point_v<T>, "ragged rows are marked with not-a-number values");
  const std::size_t cols = rows.empty() ? 0 : rows.front().size();
  Matrix<T> matrix = Matrix<T>::filled(rows.size(), cols);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::vector<T>& source = rows[r];
    std::span<T> target = matrix.row(r);
    if (source.size() == cols) {
      for (std::size_t k = 0; k < cols; ++k) target[k] = source[k];
    } else {
      for (T& value : target) value = std::numeric_limits<T>::quiet_NaN();
    }
  }
  return matrix;
}

template <class T>
Matrix<T> matrix_from_rows(const std::vector<std::vector<T>>& rows) {
  return matrix_from_rows(std::span<const std::vector<T>>(rows));
}

}  // namespace vantrel::accel

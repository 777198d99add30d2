#include "vantrel/prob/rows.hpp"

#include <stdexcept>

namespace vantrel::prob {

RowsView::RowsView(std::span<const double> values, std::size_t rows, std::size_t width)
    : block_(values.data()), count_(rows), width_(width) {
  std::size_t total = 0;
  if (__builtin_mul_overflow(rows, width, &total) || total != values.size()) {
    throw std::invalid_argument("row block size does not match rows times width");
  }
}

Matrix::Matrix(std::size_t rows, std::size_t cols) : rows(rows), cols(cols) {
  std::size_t total = 0;
  if (__builtin_mul_overflow(rows, cols, &total)) throw std::length_error("matrix size overflows");
  values.assign(total, 0.0);
}

}  // namespace vantrel::prob

#pragma once

// The two shapes of tabular data the engine exchanges with its callers.

#include <cstddef>
#include <span>
#include <vector>

namespace vantrel::prob {

// Read-only rows of doubles as a caller holds them: nested vectors (as lists of lists arrive,
// rows possibly of different lengths, which the engines check with their own messages) or one
// row-major block of equal rows (as a two-dimensional array arrives). Nothing is copied; the data
// must outlive the view.
class RowsView {
 public:
  RowsView() = default;
  RowsView(std::span<const std::vector<double>> rows) noexcept : nested_(rows.data()), count_(rows.size()) {}
  RowsView(const std::vector<std::vector<double>>& rows) noexcept : RowsView(std::span<const std::vector<double>>(rows)) {}
  // `values` holds rows × width values, row 0 first (std::invalid_argument otherwise).
  RowsView(std::span<const double> values, std::size_t rows, std::size_t width);

  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  std::span<const double> operator[](std::size_t i) const noexcept {
    if (nested_ != nullptr) return nested_[i];
    return {block_ + i * width_, width_};
  }
  // The row-major values when the view is one block of equal rows, else empty.
  std::span<const double> block() const noexcept {
    return nested_ != nullptr ? std::span<const double>() : std::span<const double>(block_, count_ * width_);
  }
  bool is_block() const noexcept { return nested_ == nullptr; }

 private:
  const std::vector<double>* nested_ = nullptr;
  const double* block_ = nullptr;
  std::size_t count_ = 0;
  std::size_t width_ = 0;
};

// An owned row-major table: `rows` rows of `cols` values. Results with a row structure use it;
// its JSON form is an array of `rows` arrays of `cols` numbers.
struct Matrix {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<double> values;

  Matrix() = default;
  // rows × cols zeros; the product is checked (std::length_error when it does not fit).
  Matrix(std::size_t rows, std::size_t cols);

  std::span<const double> row(std::size_t i) const noexcept { return {values.data() + i * cols, cols}; }
  std::span<double> row(std::size_t i) noexcept { return {values.data() + i * cols, cols}; }
  double& at(std::size_t r, std::size_t c) noexcept { return values[r * cols + c]; }
  double at(std::size_t r, std::size_t c) const noexcept { return values[r * cols + c]; }

  friend bool operator==(const Matrix&, const Matrix&) = default;
};

}  // namespace vantrel::prob

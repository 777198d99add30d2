#pragma once

// Feature rows as callers hold them: one row-major block (a NumPy array) or a list of rows, which
// may be ragged and is then refused by the feature check with its own message.

#include <cstddef>
#include <span>
#include <stdexcept>
#include <vector>

#include "vantrel/accel/matrix.hpp"

namespace vantrel::spatial_econ {

class FeatureRows {
 public:
  FeatureRows(accel::MatrixView<double> block) : block_(block) {
    if (block.values.size() != block.rows * block.cols) {
      throw std::logic_error("feature block values do not fill rows x cols");
    }
  }
  FeatureRows(const accel::Matrix<double>& block) : FeatureRows(block.view()) {}
  FeatureRows(std::span<const std::vector<double>> rows) : rows_(rows), listed_(true) {}
  FeatureRows(const std::vector<std::vector<double>>& rows) : FeatureRows(std::span<const std::vector<double>>(rows)) {}

  std::size_t row_count() const { return listed_ ? rows_.size() : block_.rows; }
  std::span<const double> row(std::size_t i) const {
    return listed_ ? std::span<const double>(rows_[i]) : block_.row(i);
  }

 private:
  accel::MatrixView<double> block_{};
  std::span<const std::vector<double>> rows_{};
  bool listed_ = false;
};

}  // namespace vantrel::spatial_econ

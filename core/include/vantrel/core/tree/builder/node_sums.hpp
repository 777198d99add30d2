#pragma once
// Sums of 1, w, w*r and w*r^2 over a node's rows: one histogram cell, or a whole node.

#include <cstdint>

namespace vantrel::core {

struct NodeSums {
  std::uint64_t row_count = 0;
  double weight_sum = 0.0;
  double weighted_residual_sum = 0.0;
  double weighted_residual_square_sum = 0.0;

  void add_row(double weight, double residual) noexcept {
    const double wr = weight * residual;
    row_count += 1;
    weight_sum += weight;
    weighted_residual_sum += wr;
    weighted_residual_square_sum += wr * residual;
  }
  void add(const NodeSums& other) noexcept {
    row_count += other.row_count;
    weight_sum += other.weight_sum;
    weighted_residual_sum += other.weighted_residual_sum;
    weighted_residual_square_sum += other.weighted_residual_square_sum;
  }
  void subtract(const NodeSums& other) noexcept {
    row_count -= other.row_count;
    weight_sum -= other.weight_sum;
    weighted_residual_sum -= other.weighted_residual_sum;
    weighted_residual_square_sum -= other.weighted_residual_square_sum;
  }
  friend NodeSums operator-(NodeSums a, const NodeSums& b) noexcept {
    a.subtract(b);
    return a;
  }
  friend bool operator==(const NodeSums&, const NodeSums&) = default;
};

// Weighted squared error around the weighted mean: Q - S^2 / W, 0 when W <= 0.
inline double sums_sse(const NodeSums& s) noexcept {
  if (!(s.weight_sum > 0.0)) return 0.0;
  return s.weighted_residual_square_sum - s.weighted_residual_sum * s.weighted_residual_sum / s.weight_sum;
}

// parent_loss - SSE(left) - SSE(right).
inline double two_way_gain(double parent_loss, const NodeSums& left, const NodeSums& right) noexcept {
  return parent_loss - sums_sse(left) - sums_sse(right);
}

}  // namespace vantrel::core

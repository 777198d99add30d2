#pragma once
// Small datasets and a deterministic generator shared by the tree-builder and fit tests.

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "vantrel/core/data/dataset.hpp"

namespace vantrel::core::testing {

// A 64-bit LCG: reproducible across platforms, unlike the standard distributions.
class Lcg {
 public:
  explicit Lcg(std::uint64_t seed) : state_(seed * 6364136223846793005ULL + 1442695040888963407ULL) {}
  double uniform() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state_ >> 11) / 9007199254740992.0;
  }

 private:
  std::uint64_t state_;
};

inline Dataset make_dataset(std::size_t rows, std::size_t cols, const std::function<double(std::size_t, std::size_t)>& value) {
  std::vector<double> v(rows * cols);
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c) v[r * cols + c] = value(r, c);
  return dataset_from_values(rows, cols, std::move(v));
}

// Uniform features in [0, 1) and a target with a few steps and an interaction, plus noise.
struct Regression {
  Dataset dataset;
  std::vector<double> y;
};

inline Regression make_regression(std::size_t rows, std::size_t cols, std::uint64_t seed, int decimals = -1) {
  Lcg rng(seed);
  std::vector<double> v(rows * cols);
  for (double& x : v) {
    x = rng.uniform();
    if (decimals >= 0) {
      const double scale = std::pow(10.0, decimals);
      x = std::round(x * scale) / scale;
    }
  }
  std::vector<double> y(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    const double* x = v.data() + r * cols;
    const double x1 = cols > 1 ? x[1] : 0.0;
    y[r] = 3.0 * (x[0] > 0.5) + 2.0 * x1 * x[0] + std::sin(6.0 * x1) + 0.1 * (rng.uniform() - 0.5);
  }
  return {dataset_from_values(rows, cols, std::move(v)), std::move(y)};
}

// The root of the weighted mean squared error.
inline double weighted_rmse(const std::vector<double>& p, const std::vector<double>& y, const std::vector<double>& w) {
  double s = 0.0, ws = 0.0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    s += w[i] * (p[i] - y[i]) * (p[i] - y[i]);
    ws += w[i];
  }
  return std::sqrt(s / ws);
}

}  // namespace vantrel::core::testing

#pragma once

// The 2 x 2 covariance products of the two-state filters (local level with trend, sequence state
// space).

#include <array>

namespace vantrel::forecasting::detail {

using Covariance2 = std::array<std::array<double, 2>, 2>;

inline Covariance2 multiply(const Covariance2& x, const Covariance2& y) {
  Covariance2 out{};
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) out[i][j] = x[i][0] * y[0][j] + x[i][1] * y[1][j];
  }
  return out;
}

inline Covariance2 transpose(const Covariance2& x) { return Covariance2{{{x[0][0], x[1][0]}, {x[0][1], x[1][1]}}}; }

}  // namespace vantrel::forecasting::detail

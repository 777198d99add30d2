#pragma once

// An independent ridge solve for the tests: normal equations with an unpenalised intercept,
// solved by Cholesky factorisation.

#include <cmath>
#include <cstddef>
#include <vector>

namespace vantrel::geo_causal::testing {

// Coefficients (intercept first) of the ridge regression of y on the listed rows of x.
inline std::vector<double> closed_form_ridge(const std::vector<std::vector<double>>& x, const std::vector<double>& y,
                                             const std::vector<std::size_t>& listed, double ridge = 1e-6) {
  const std::size_t p = x.front().size() + 1;
  std::vector<std::vector<double>> a(p, std::vector<double>(p, 0.0));
  std::vector<double> b(p, 0.0);
  for (const std::size_t i : listed) {
    std::vector<double> t = {1.0};
    t.insert(t.end(), x[i].begin(), x[i].end());
    for (std::size_t r = 0; r < p; ++r) {
      for (std::size_t c = 0; c < p; ++c) a[r][c] += t[r] * t[c];
      b[r] += t[r] * y[i];
    }
  }
  for (std::size_t k = 1; k < p; ++k) a[k][k] += ridge;
  // A = L L'.
  std::vector<std::vector<double>> l(p, std::vector<double>(p, 0.0));
  for (std::size_t r = 0; r < p; ++r) {
    for (std::size_t c = 0; c <= r; ++c) {
      double s = a[r][c];
      for (std::size_t k = 0; k < c; ++k) s -= l[r][k] * l[c][k];
      l[r][c] = r == c ? std::sqrt(s) : s / l[c][c];
    }
  }
  std::vector<double> z(p);
  for (std::size_t r = 0; r < p; ++r) {
    double s = b[r];
    for (std::size_t k = 0; k < r; ++k) s -= l[r][k] * z[k];
    z[r] = s / l[r][r];
  }
  std::vector<double> beta(p);
  for (std::size_t r = p; r-- > 0;) {
    double s = z[r];
    for (std::size_t k = r + 1; k < p; ++k) s -= l[k][r] * beta[k];
    beta[r] = s / l[r][r];
  }
  return beta;
}

inline double predict(const std::vector<double>& beta, const std::vector<double>& row) {
  double s = beta[0];
  for (std::size_t j = 0; j < row.size(); ++j) s += beta[j + 1] * row[j];
  return s;
}

}  // namespace vantrel::geo_causal::testing

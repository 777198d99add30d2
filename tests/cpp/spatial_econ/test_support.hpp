#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/accel/matrix.hpp"
#include "vantrel/geo_core/spatial_weights.hpp"
#include "vantrel/spatial_econ/error.hpp"
#include "vantrel/spatial_econ/weights.hpp"

namespace vantrel::spatial_econ::testing {

// The display text of the SpatialEconError a call throws, or "<no error>".
inline std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const SpatialEconError& error) {
    return error.what();
  }
  return "<no error>";
}

// Rook neighbours on a rows x cols lattice, row-standardised.
inline geo_core::SpatialWeights lattice(std::size_t rows, std::size_t cols, bool row_standardize = true) {
  std::vector<std::uint64_t> from, to;
  std::vector<double> values;
  const auto add = [&](std::size_t a, std::size_t b) {
    from.push_back(a);
    to.push_back(b);
    values.push_back(1.0);
  };
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) {
      const std::size_t i = r * cols + c;
      if (r > 0) add(i, i - cols);
      if (r + 1 < rows) add(i, i + cols);
      if (c > 0) add(i, i - 1);
      if (c + 1 < cols) add(i, i + 1);
    }
  }
  return spatial_weights_from_triplets(rows * cols, rows * cols, from, to, values, row_standardize);
}

// W v by the stored entries.
inline std::vector<double> lag(const geo_core::SpatialWeights& w, const std::vector<double>& v) {
  std::vector<double> out(w.n_nodes, 0.0);
  for (std::size_t i = 0; i < w.n_nodes; ++i) {
    for (std::size_t t = w.indptr[i]; t < w.indptr[i + 1]; ++t) out[i] += w.data[t] * v[w.indices[t]];
  }
  return out;
}

// y with y = b + rho W y, by iterating to a fixed point (|rho| below the bound).
inline std::vector<double> solve_by_iteration(const geo_core::SpatialWeights& w, const std::vector<double>& b,
                                              double rho) {
  std::vector<double> y = b;
  for (int k = 0; k < 2000; ++k) {
    const std::vector<double> wy = lag(w, y);
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = b[i] + rho * wy[i];
  }
  return y;
}

// Standard normal draws from a fixed seed.
inline std::vector<double> normals(std::size_t n, std::uint64_t seed, double scale = 1.0) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal(0.0, scale);
  std::vector<double> out(n);
  for (double& v : out) v = normal(engine);
  return out;
}

// A simulated data set: features, response and the weights.
struct Simulated {
  accel::Matrix<double> x;
  std::vector<double> y;
  geo_core::SpatialWeights w;
};

}  // namespace vantrel::spatial_econ::testing

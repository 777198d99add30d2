#pragma once

// The readouts of the windowed baselines written out from their definition: for every forecast
// step its own normal equations over windows in order and nodes in order, solved one at a time.

#include <algorithm>
#include <functional>
#include <vector>

#include "baseline/numeric.hpp"
#include "test_panels.hpp"

namespace vantrel::geo_st::testing {

// features(window rows, graph) -> one feature row per node.
using ReferenceFeatures = std::function<Rows(const Rows&, const CsrAdjacency&)>;

inline Rows reference_window_readouts(const Rows& history, const CsrAdjacency& graph, std::size_t lookback,
                                      std::size_t horizon, double ridge, const ReferenceFeatures& features) {
  const std::size_t windows = history.size() - lookback - horizon + 1;
  Rows readouts;
  for (std::size_t h = 0; h < horizon; ++h) {
    std::size_t width = 0;
    Rows g;
    std::vector<double> b;
    for (std::size_t e = 0; e < windows; ++e) {
      const Rows window(history.begin() + e, history.begin() + e + lookback);
      const Rows rows = features(window, graph);
      if (g.empty()) {
        width = rows[0].size();
        g.assign(width, std::vector<double>(width, 0.0));
        b.assign(width, 0.0);
      }
      for (std::size_t n = 0; n < rows.size(); ++n) {
        for (std::size_t j = 0; j < width; ++j) {
          for (std::size_t k = 0; k < width; ++k) g[j][k] += rows[n][j] * rows[n][k];
          b[j] += rows[n][j] * history[e + lookback + h][n];
        }
      }
    }
    for (std::size_t j = 0; j < width; ++j) g[j][j] += std::max(ridge, 1e-8);
    readouts.push_back(gauss_jordan_solve(g, b));
  }
  return readouts;
}

}  // namespace vantrel::geo_st::testing

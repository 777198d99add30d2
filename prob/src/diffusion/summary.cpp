#include <algorithm>
#include <cmath>

#include "backend.hpp"
#include "diffusion/stages.hpp"
#include "parallel.hpp"

namespace vantrel::prob::detail {

namespace {

// Averages rows of `count` single-precision values through the dense layer: every weight 1/count.
std::vector<float> dense_average(const accel::BackendSelection& selection, std::span<const float> rows,
                                 std::size_t row_count, std::size_t count) {
  const std::vector<float> weights(count, 1.0f / static_cast<float>(count));
  const std::vector<float> bias{0.0f};
  return dense_layer(selection, rows, row_count, count, weights, bias);
}

// For every cell (h, j): `value(s, h, j)` over the scenarios in order, as single-precision rows.
template <class Value>
std::vector<float> per_cell_rows(std::size_t horizons, std::size_t nodes, std::size_t count, Value&& value) {
  std::vector<float> rows(horizons * nodes * count);
  for (std::size_t h = 0; h < horizons; ++h) {
    for (std::size_t j = 0; j < nodes; ++j) {
      float* out = rows.data() + (h * nodes + j) * count;
      for (std::size_t s = 0; s < count; ++s) out[s] = static_cast<float>(value(s, h, j));
    }
  }
  return rows;
}

Matrix widen(std::span<const float> values, std::size_t rows, std::size_t cols) {
  Matrix out(rows, cols);
  for (std::size_t k = 0; k < values.size(); ++k) out.values[k] = static_cast<double>(values[k]);
  return out;
}

// Per horizon row, cell sums over the scenarios in scenario order, divided by the count.
template <class Term>
Matrix cell_means_cpu(const std::vector<Matrix>& scenarios, std::size_t horizons, std::size_t nodes, Term&& term) {
  Matrix out(horizons, nodes);
  const double count = static_cast<double>(scenarios.size());
  parallel_for_each(horizons, 1, [&](std::size_t h) {
    const std::span<double> acc = out.row(h);
    for (std::size_t s = 0; s < scenarios.size(); ++s) {
      const std::span<const double> row = scenarios[s].row(h);
      for (std::size_t j = 0; j < nodes; ++j) acc[j] += term(row[j], h, j);
    }
    for (double& v : acc) v = v / count;
  });
  return out;
}

}  // namespace

Matrix ensemble_mean(const std::vector<Matrix>& scenarios, const accel::BackendSelection& selection, bool accelerated) {
  const std::size_t horizons = scenarios.front().rows;
  const std::size_t nodes = scenarios.front().cols;
  if (!accelerated) {
    return cell_means_cpu(scenarios, horizons, nodes, [](double v, std::size_t, std::size_t) { return v; });
  }
  const std::vector<float> rows = per_cell_rows(
      horizons, nodes, scenarios.size(), [&](std::size_t s, std::size_t h, std::size_t j) { return scenarios[s].at(h, j); });
  return widen(dense_average(selection, rows, horizons * nodes, scenarios.size()), horizons, nodes);
}

Matrix ensemble_variance(const std::vector<Matrix>& scenarios, const Matrix& mean,
                         const accel::BackendSelection& selection, bool accelerated) {
  const std::size_t horizons = mean.rows;
  const std::size_t nodes = mean.cols;
  if (!accelerated) {
    return cell_means_cpu(scenarios, horizons, nodes, [&](double v, std::size_t h, std::size_t j) {
      const double deviation = v - mean.at(h, j);
      return deviation * deviation;
    });
  }
  const std::vector<float> rows =
      per_cell_rows(horizons, nodes, scenarios.size(), [&](std::size_t s, std::size_t h, std::size_t j) {
        const double deviation = scenarios[s].at(h, j) - mean.at(h, j);
        return deviation * deviation;
      });
  return widen(dense_average(selection, rows, horizons * nodes, scenarios.size()), horizons, nodes);
}

double mean_spatial_correlation(const Matrix& mean, std::span<const DiffusionEdge> edges,
                                const accel::BackendSelection& selection, bool accelerated) {
  if (edges.empty() || mean.rows == 0) return 0.0;
  const std::size_t nodes = mean.cols;
  // Each row centred on its own mean, with its sum of squares.
  Matrix centred(mean.rows, nodes);
  std::vector<double> squares(mean.rows);
  for (std::size_t h = 0; h < mean.rows; ++h) {
    const std::span<const double> row = mean.row(h);
    double sum = 0.0;
    for (const double v : row) sum += v;
    const double m = sum / static_cast<double>(nodes);
    double ss = 0.0;
    const std::span<double> z = centred.row(h);
    for (std::size_t j = 0; j < nodes; ++j) {
      z[j] = row[j] - m;
      ss += z[j] * z[j];
    }
    squares[h] = ss;
  }
  double num = 0.0;
  double den = 0.0;
  if (!accelerated) {
    for (std::size_t h = 0; h < mean.rows; ++h) {
      if (squares[h] <= 1e-12) continue;
      const std::span<const double> z = centred.row(h);
      for (const DiffusionEdge& edge : edges) {
        num += z[edge.target] * (z[edge.source] * edge.weight);
        den += std::fabs(edge.weight) * squares[h];
      }
    }
  } else {
    const CsrLayout layout = csr_by_target(
        nodes, edges, [&](std::size_t e) { return static_cast<float>(edges[e].weight); },
        "spatial correlation edge count exceeds u32");
    double absolute_weight = 0.0;
    for (const DiffusionEdge& edge : edges) absolute_weight += std::fabs(edge.weight);
    // Near-constant rows take part in the numerator here but not in the denominator.
    std::vector<float> values(centred.values.size());
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<float>(centred.values[k]);
    for (std::size_t h = 0; h < mean.rows; ++h) {
      if (squares[h] > 1e-12) den += squares[h] * absolute_weight;
    }
    const std::vector<float> out = csr_diffusion(selection, layout.indptr, layout.indices, layout.weights, values);
    for (std::size_t k = 0; k < out.size(); ++k) num += static_cast<double>(out[k]) * static_cast<double>(values[k]);
  }
  if (!(den > 1e-12)) return 0.0;
  return std::clamp(num / den, -1.0, 1.0);
}

}  // namespace vantrel::prob::detail

#include "deep/temporal_entity_features.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "deep/lcg.hpp"
#include "vantrel/neural/deep/temporal_entity.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

namespace detail {

namespace {
std::vector<std::vector<double>> draw_rows(std::size_t rows, std::size_t cols, std::uint64_t state, double scale) {
  std::vector<std::vector<double>> out(rows, std::vector<double>(cols));
  for (auto& row : out) {
    for (double& v : row) v = (lcg_unit(state) * 2.0 - 1.0) * scale;
  }
  return out;
}
}  // namespace

AttentionParameters draw_attention_parameters(std::uint64_t lookback) {
  const std::size_t heads = std::clamp<std::uint64_t>(lookback, 2, 6);
  const auto length = static_cast<double>(lookback);
  return {draw_rows(heads, lookback, 0x17C9AA7F9E3779B9ULL, 1.0 / std::sqrt(length)),
          draw_rows(heads, lookback, 0x6A09E667F3BCC909ULL, 1.0 / std::sqrt(std::max(length, 1.0)))};
}

std::vector<double> mean_readouts(std::span<const double> means, const std::vector<std::vector<double>>& queries,
                                  const std::vector<std::vector<double>>& keys) {
  std::vector<double> out(queries.size());
  for (std::size_t a = 0; a < queries.size(); ++a) out[a] = attention_readout(means, queries[a], keys[a]);
  return out;
}

void fill_entity_features(std::span<const double> series, std::span<const double> means,
                          std::span<const double> readouts_of_means, const std::vector<std::vector<double>>& queries,
                          const std::vector<std::vector<double>>& keys, double* out) {
  out[0] = series.back();
  out[1] = means.back();
  out[2] = 1.0;
  for (std::size_t a = 0; a < queries.size(); ++a) {
    out[3 + 2 * a] = attention_readout(series, queries[a], keys[a]);
    out[4 + 2 * a] = readouts_of_means[a];
  }
}

double row_mean(std::span<const double> row, std::size_t width) {
  double sum = 0.0;
  for (const double v : row) sum = sum + v;
  return sum / static_cast<double>(width);
}

}  // namespace detail

double attention_readout(std::span<const double> values, std::span<const double> query, std::span<const double> key) {
  const std::size_t m = std::min({values.size(), query.size(), key.size()});
  // At most the lookback of a window: small enough for the stack in the usual case.
  constexpr std::size_t inline_size = 64;
  double inline_scores[inline_size];
  std::vector<double> heap;
  double* scores = inline_scores;
  if (m > inline_size) {
    heap.resize(m);
    scores = heap.data();
  }
  double top = -std::numeric_limits<double>::infinity();
  for (std::size_t j = 0; j < m; ++j) {
    scores[j] = std::tanh(query[j] * values[j] + key[j]);
    if (scores[j] > top) top = scores[j];
  }
  double total = 0.0;
  for (std::size_t j = 0; j < m; ++j) {
    scores[j] = std::exp(scores[j] - top);
    total = total + scores[j];
  }
  const double z = std::max(total, 1e-12);
  double out = 0.0;
  for (std::size_t j = 0; j < m; ++j) out = out + (scores[j] / z) * values[j];
  return out;
}

std::vector<double> temporal_entity_features(PanelRows window, std::size_t entity,
                                             const std::vector<std::vector<double>>& queries,
                                             const std::vector<std::vector<double>>& keys) {
  const std::size_t width = window.front().size();
  std::vector<double> series(window.size());
  std::vector<double> means(window.size());
  for (std::size_t t = 0; t < window.size(); ++t) {
    series[t] = window[t][entity];
    means[t] = detail::row_mean(window[t], width);
  }
  const std::vector<double> readouts = detail::mean_readouts(means, queries, keys);
  std::vector<double> out(detail::feature_width(queries.size()));
  detail::fill_entity_features(series, means, readouts, queries, keys, out.data());
  return out;
}

std::vector<double> solve_gauss_jordan(std::vector<std::vector<double>> matrix, std::vector<double> rhs) {
  const std::size_t m = rhs.size();
  bool square = matrix.size() == m;
  for (std::size_t i = 0; square && i < m; ++i) square = matrix[i].size() == m;
  if (!square) throw_invalid_argument("linear system must be square and match its right-hand side");
  for (std::size_t a = 0; a < m; ++a) {
    std::size_t pivot_row = a;
    for (std::size_t i = a + 1; i < m; ++i) {
      if (std::abs(matrix[i][a]) > std::abs(matrix[pivot_row][a])) pivot_row = i;
    }
    std::swap(matrix[a], matrix[pivot_row]);
    std::swap(rhs[a], rhs[pivot_row]);
    const double pivot = matrix[a][a];
    if (std::abs(pivot) < 1e-12) continue;
    for (std::size_t c = a; c < m; ++c) matrix[a][c] = matrix[a][c] / pivot;
    rhs[a] = rhs[a] / pivot;
    for (std::size_t i = 0; i < m; ++i) {
      if (i == a) continue;
      const double factor = matrix[i][a];
      if (std::abs(factor) < 1e-12) continue;
      for (std::size_t c = a; c < m; ++c) matrix[i][c] = matrix[i][c] - factor * matrix[a][c];
      rhs[i] = rhs[i] - factor * rhs[a];
    }
  }
  return rhs;
}

}  // namespace vantrel::neural

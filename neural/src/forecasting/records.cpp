#include "vantrel/neural/forecasting/records.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>

#include "forecasting/pooling.hpp"
#include "numeric.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

StandardScaler fit_standard_scaler(std::span<const double> values) {
  if (values.empty()) throw_invalid_argument("scaler requires at least one value");
  for (const double v : values) {
    if (!std::isfinite(v)) throw_invalid_argument("scaler values must be finite");
  }
  const double count = static_cast<double>(values.size());
  double sum = 0.0;
  for (const double v : values) sum += v;
  const double mean = sum / count;
  double squares = 0.0;
  for (const double v : values) {
    const double d = v - mean;
    squares += d * d;
  }
  // A constant series keeps a tiny positive scale, so standardising never divides by zero.
  return StandardScaler{mean, std::max(std::sqrt(squares / count), 1e-12)};
}

std::vector<std::vector<double>> panel_weight_rows(std::uint64_t seed, std::uint64_t layer, std::uint64_t fan_in,
                                                   std::uint64_t fan_out, double factor) {
  const std::optional<std::size_t> count = detail::checked_mul(fan_out, fan_in);
  if (!count) throw std::bad_alloc();
  detail::allocatable<double>(*count);
  const double m = static_cast<double>(seed ^ ((layer + 1) << 32));
  std::vector<std::vector<double>> rows(detail::allocatable<std::vector<double>>(fan_out));
  for (std::uint64_t r = 0; r < fan_out; ++r) {
    std::vector<double>& row = rows[r];
    row.resize(fan_in);
    for (std::uint64_t j = 0; j < fan_in; ++j) {
      const double position = static_cast<double>(r * fan_in + j);
      row[j] = std::sin((m + 1.0) * (position + 1.0) * 0.071) * 0.01 * factor * 100.0;
    }
  }
  return rows;
}

std::vector<DenseLayer> build_mlp_layers(std::span<const std::uint64_t> widths, std::uint64_t seed) {
  std::vector<DenseLayer> layers;
  if (widths.size() < 2) return layers;
  layers.reserve(widths.size() - 1);
  for (std::size_t k = 0; k + 1 < widths.size(); ++k) {
    const std::uint64_t fan_in = widths[k];
    const std::uint64_t fan_out = widths[k + 1];
    const double factor = std::sqrt(2.0 / static_cast<double>(std::max<std::uint64_t>(fan_in, 1)));
    DenseLayer layer;
    layer.weights = panel_weight_rows(seed, k, fan_in, fan_out, factor);
    layer.biases.assign(fan_out, 0.0);
    layers.push_back(std::move(layer));
  }
  return layers;
}

std::vector<double> pool_average(std::span<const double> values, std::size_t chunk) {
  if (chunk == 0) throw_invalid_argument("pooling_size must be between 1 and input_size");
  std::vector<double> out;
  out.reserve(detail::pooled_length(values.size(), chunk));
  detail::pool_average_into(values, chunk, out);
  return out;
}

}  // namespace vantrel::neural

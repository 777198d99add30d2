#include "vantrel/neural/forecasting/neural_panel_steps.hpp"

#include <algorithm>
#include <cmath>

namespace vantrel::neural {

double newer_sample_weight(std::size_t index, std::size_t count) {
  if (count < 2) return 1.0;
  // Counted from the newest item, so that the newest weighs 1 and the oldest 0.
  const double from_newest = static_cast<double>(count - 1 - index);
  return 0.5 - 0.5 * std::cos((1.0 - from_newest / static_cast<double>(count - 1)) * 3.141592653589793);
}

std::vector<std::pair<std::string, std::vector<double>>> standardized_series_values(
    const std::map<std::string, std::vector<double>>& series, const StandardScaler& scaler) {
  std::vector<std::pair<std::string, std::vector<double>>> out;
  out.reserve(series.size());
  for (const auto& [id, values] : series) {
    std::vector<double> z(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) z[i] = scaler.standardize(values[i]);
    out.emplace_back(id, std::move(z));
  }
  return out;
}

std::vector<std::pair<std::string, double>> series_seed_offsets(const std::map<std::string, std::uint64_t>& names,
                                                                std::uint64_t seed) {
  std::vector<std::pair<std::string, double>> out;
  out.reserve(names.size());
  const double s = static_cast<double>(seed) + 1.0;
  std::size_t b = 0;
  for (const auto& entry : names) {
    out.emplace_back(entry.first, 0.01 * std::sin(s * static_cast<double>(b + 1) * 0.019));
    ++b;
  }
  return out;
}

std::vector<double> build_quantile_output_order(std::span<const double> levels) {
  std::vector<double> out{0.5};
  for (const double q : levels) {
    if (!(std::abs(q - 0.5) < kMedianTolerance)) out.push_back(q);
  }
  return out;
}

double interpolated_quantile(std::span<const double> sorted, double q) {
  const std::size_t n = sorted.size();
  if (n == 1) return sorted[0];
  const double position = static_cast<double>(n - 1) * std::min(std::max(q, 0.0), 1.0);
  const double lo = std::floor(position);
  const double hi = std::ceil(position);
  const std::size_t low = static_cast<std::size_t>(lo);
  const std::size_t high = static_cast<std::size_t>(hi);
  if (low == high) return sorted[low];
  const double d = position - lo;
  return d * sorted[high] + (1.0 - d) * sorted[low];
}

std::vector<double> quantile_residual_offsets(std::span<const double> levels, std::span<const double> residuals,
                                              double median) {
  std::vector<double> out;
  out.reserve(levels.size());
  for (const double q : levels) {
    if (std::abs(q - 0.5) < kMedianTolerance) {
      out.push_back(0.0);
      continue;
    }
    const double e = interpolated_quantile(residuals, q) - median;
    // One-sided: lower levels never above the median, upper ones never below (a NaN gives 0).
    if (q < 0.5) {
      out.push_back(e < 0.0 ? e : 0.0);
    } else {
      out.push_back(e > 0.0 ? e : 0.0);
    }
  }
  return out;
}

std::vector<double> quantile_values(std::span<const double> levels, double median, std::span<const double> fitted_levels,
                                    std::span<const double> offsets, double scale) {
  std::vector<double> out;
  out.reserve(levels.size());
  for (const double q : levels) {
    if (std::abs(q - 0.5) < kMedianTolerance) {
      out.push_back(median);
      continue;
    }
    const auto matching = std::find_if(fitted_levels.begin(), fitted_levels.end(),
                                       [&](double level) { return std::abs(level - q) < 1e-12; });
    const std::size_t k = static_cast<std::size_t>(matching - fitted_levels.begin());
    if (matching != fitted_levels.end() && k < offsets.size() && std::isfinite(offsets[k])) {
      out.push_back(offsets[k] * scale + median);
      continue;
    }
    const double s = std::max(std::abs(median), 1.0);
    out.push_back(q < 0.5 ? s * (0.5 - q) * -0.1 + median : (q - 0.5) * s * 0.1 + median);
  }
  return out;
}

void repair_quantile_order(std::vector<double>& values) {
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (values[i] < values[i - 1]) values[i] = values[i - 1];
  }
}

std::size_t median_position(std::span<const double> levels) {
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (std::abs(levels[i] - 0.5) < kMedianTolerance) return i;
  }
  return 0;
}

std::vector<double> lagged_regressor_input_row(const NeuralPanelConfig& config,
                                               const std::map<std::string, std::vector<double>>& histories) {
  std::vector<double> out;
  for (const auto& [name, lags] : config.lagged_regressors) {
    const auto found = histories.find(name);
    if (found == histories.end()) continue;
    const std::vector<double>& history = found->second;
    const std::size_t take = std::min<std::uint64_t>(lags, history.size());
    out.insert(out.end(), history.end() - static_cast<std::ptrdiff_t>(take), history.end());
  }
  return out;
}

}  // namespace vantrel::neural

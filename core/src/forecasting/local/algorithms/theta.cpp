#include "vantrel/forecasting/local/algorithms/theta.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include <tbb/parallel_for.h>

#include "forecasting/local/algorithms/theta_kernels.hpp"
#include "vantrel/core/error.hpp"

namespace vantrel::forecasting {

using core::throw_invalid_input;

namespace detail {

void theta_seasonal_indices(std::string_view series_id, std::span<const double> values,
                            const ThetaSeasonality& seasonality, std::span<double> indices) {
  const std::uint64_t m = seasonality.season_length;
  const std::size_t n = values.size();
  // n < 2m, written so that no season length overflows.
  if (n / 2 < m) {
    throw_invalid_input("series " + std::string(series_id) + " requires at least two full seasonal cycles for theta seasonality");
  }
  if (seasonality.mode == ThetaSeasonalMode::Multiplicative) {
    for (double v : values) {
      if (!(v > 0.0)) {
        throw_invalid_input("series " + std::string(series_id) + " uses multiplicative seasonality but contains non-positive values");
      }
    }
  }
  const std::size_t phases = static_cast<std::size_t>(m);
  for (std::size_t k = 0; k < phases; ++k) {
    double sum = -0.0;
    std::size_t count = 0;
    for (std::size_t i = k; i < n; i += phases) {
      sum += values[i];
      ++count;
    }
    indices[k] = sum / static_cast<double>(count);
  }
  if (seasonality.mode == ThetaSeasonalMode::Multiplicative) {
    const double overall = list_sum(values) / static_cast<double>(n);
    for (double& c : indices) c = c / overall;
    const double mean = list_sum(indices) / static_cast<double>(phases);
    for (double& c : indices) c = c / mean;
  } else {
    const double mean = list_sum(indices) / static_cast<double>(phases);
    for (double& c : indices) c = c - mean;
  }
}

double least_squares_slope(std::span<const double> values) {
  const std::size_t n = values.size();
  const double x_mean = static_cast<double>(n - 1) * 0.5;
  const double y_mean = list_sum(values) / static_cast<double>(n);
  double sxy = 0.0;
  double sxx = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double dx = static_cast<double>(i) - x_mean;
    sxy += dx * (values[i] - y_mean);
    sxx += dx * dx;
  }
  return sxx == 0.0 ? 0.0 : sxy / sxx;
}

namespace {

// Sum of (i - (j-1)/2)^2 over i < j. Every term is a multiple of 1/4 and every partial sum stays
// below 2^50, so the running sum in index order is exact and equals this closed form.
constexpr std::size_t kExactSxxLimit = 65536;
double centred_index_square_sum(std::size_t j) {
  if (j <= kExactSxxLimit) {
    const std::uint64_t u = j;
    return static_cast<double>(u * (u * u - 1)) / 12.0;
  }
  const double x_mean = static_cast<double>(j - 1) * 0.5;
  double sxx = 0.0;
  for (std::size_t i = 0; i < j; ++i) {
    const double dx = static_cast<double>(i) - x_mean;
    sxx += dx * dx;
  }
  return sxx;
}

}  // namespace

namespace {

constexpr std::size_t kLanes = 8;

// The slopes of prefix lengths j0 .. j0 + lanes - 1, each its own accumulation in index order. The
// lanes run side by side so that the additions of one do not wait on another, and vectorise across
// lanes; AVX2 doubles the width where the processor has it (the same IEEE operations, so the same
// bits: contraction into FMA is off).
__attribute__((target_clones("avx2", "default"))) void prefix_slope_block(const double* values,
                                                                         const double* prefix, std::size_t j0,
                                                                         std::size_t lanes, double* slopes) {
  alignas(32) double x_mean[kLanes];
  alignas(32) double y_mean[kLanes];
  alignas(32) double sxy[kLanes];
  for (std::size_t l = 0; l < kLanes; ++l) {
    const std::size_t j = j0 + (l < lanes ? l : 0);
    x_mean[l] = static_cast<double>(j - 1) * 0.5;
    y_mean[l] = prefix[j] / static_cast<double>(j);
    sxy[l] = 0.0;
  }
  for (std::size_t i = 0; i < j0; ++i) {
    const double x = static_cast<double>(i);
    const double y = values[i];
    for (std::size_t l = 0; l < kLanes; ++l) sxy[l] += (x - x_mean[l]) * (y - y_mean[l]);
  }
  for (std::size_t l = 1; l < lanes; ++l) {
    for (std::size_t i = j0; i < j0 + l; ++i) {
      sxy[l] += (static_cast<double>(i) - x_mean[l]) * (values[i] - y_mean[l]);
    }
  }
  for (std::size_t l = 0; l < lanes; ++l) {
    const double sxx = centred_index_square_sum(j0 + l);
    slopes[j0 + l] = sxx == 0.0 ? 0.0 : sxy[l] / sxx;
  }
}

// Below this length a series' blocks run on its own task; above it they are spread over the pool.
constexpr std::size_t kParallelPrefixLength = 2048;

}  // namespace

void prefix_least_squares_slopes(std::span<const double> values, std::span<double> slopes) {
  const std::size_t n = values.size();
  if (n == 0) return;
  slopes[0] = 0.0;
  if (n == 1) return;
  slopes[1] = 0.0;
  // Prefix sums in order from -0.0 give every prefix mean exactly as a fresh sum would.
  std::vector<double> prefix(n + 1);
  prefix[0] = -0.0;
  for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + values[i];
  const std::size_t blocks = (n - 2 + kLanes - 1) / kLanes;
  const auto run = [&](std::size_t b) {
    const std::size_t j0 = 2 + b * kLanes;
    prefix_slope_block(values.data(), prefix.data(), j0, std::min(kLanes, n - j0), slopes.data());
  };
  if (n < kParallelPrefixLength) {
    for (std::size_t b = 0; b < blocks; ++b) run(b);
  } else {
    tbb::parallel_for(std::size_t{0}, blocks, run);
  }
}

}  // namespace detail

std::string_view theta_seasonal_mode_text(ThetaSeasonalMode mode) {
  return mode == ThetaSeasonalMode::Multiplicative ? "multiplicative" : "additive";
}

ThetaSeasonality new_theta_seasonality(std::uint64_t season_length, ThetaSeasonalMode mode) {
  if (season_length <= 1) throw_invalid_input("season_length must be greater than 1 for theta seasonality");
  return ThetaSeasonality{season_length, mode};
}

void validate_theta_parameters(double theta, double alpha) {
  if (!std::isfinite(theta) || !(theta > 0.0) || !std::isfinite(1.0 - 1.0 / theta)) {
    throw_invalid_input("theta must be a positive finite value with a finite reciprocal");
  }
  if (!std::isfinite(alpha) || !(alpha > 0.0) || alpha > 1.0) {
    throw_invalid_input("alpha must be finite and in (0, 1]");
  }
}

ThetaDecomposition theta_seasonal_decomposition(std::string_view series_id, std::span<const double> values,
                                                const std::optional<ThetaSeasonality>& seasonality) {
  ThetaDecomposition out;
  out.adjusted.assign(values.begin(), values.end());
  if (!seasonality) return out;
  // Room for the indices only once the history can hold two cycles (the check below refuses it otherwise).
  std::vector<double> indices;
  if (values.size() / 2 >= seasonality->season_length) indices.resize(static_cast<std::size_t>(seasonality->season_length));
  detail::theta_seasonal_indices(series_id, values, *seasonality, indices);
  const std::size_t m = indices.size();
  for (std::size_t i = 0, k = 0; i < out.adjusted.size(); ++i) {
    out.adjusted[i] = detail::theta_adjust(values[i], indices[k], seasonality->mode);
    if (++k == m) k = 0;
  }
  out.indices = std::move(indices);
  return out;
}

std::vector<double> ses_one_step_fitted(std::span<const double> values, double alpha) {
  std::vector<double> f(values.size());
  if (values.empty()) return f;
  const double keep = 1.0 - alpha;
  f[0] = values[0];
  for (std::size_t i = 1; i < values.size(); ++i) f[i] = values[i - 1] * alpha + f[i - 1] * keep;
  return f;
}

std::vector<double> theta_in_sample_fitted(std::span<const double> adjusted, std::span<const double> smoothed,
                                           double theta, double alpha) {
  const std::size_t n = adjusted.size();
  std::vector<double> g(n);
  if (n == 0) return g;
  std::vector<double> slopes(n);
  detail::prefix_least_squares_slopes(adjusted, slopes);
  g[0] = adjusted[0];
  const double keep = 1.0 - alpha;
  for (std::size_t j = 1; j < n; ++j) {
    g[j] = detail::theta_in_sample_value(smoothed[j], slopes[j], theta, alpha, std::pow(keep, static_cast<double>(j)));
  }
  return g;
}

FittedThetaSeries fit_theta_series(std::string_view series_id, std::span<const double> values,
                                   const std::optional<ThetaSeasonality>& seasonality, double theta, double alpha) {
  const std::size_t n = values.size();
  if (n <= 1) throw_invalid_input("series " + std::string(series_id) + " requires at least two rows for theta forecasting");
  ThetaDecomposition decomposition = theta_seasonal_decomposition(series_id, values, seasonality);
  const std::vector<double>& adjusted = decomposition.adjusted;
  FittedThetaSeries out;
  out.slope = detail::least_squares_slope(adjusted);
  const std::vector<double> smoothed = ses_one_step_fitted(adjusted, alpha);
  out.level = detail::theta_level(adjusted[n - 1], smoothed[n - 1], alpha);
  out.fitted_values = theta_in_sample_fitted(adjusted, smoothed, theta, alpha);
  if (seasonality) {
    if (!decomposition.indices) throw_invalid_input("theta seasonal pattern is missing");
    const std::vector<double>& s = *decomposition.indices;
    for (std::size_t j = 0, k = 0; j < n; ++j) {
      out.fitted_values[j] = detail::theta_reseasonalize(out.fitted_values[j], s[k], seasonality->mode);
      if (++k == s.size()) k = 0;
    }
  }
  out.residuals.resize(n);
  for (std::size_t j = 0; j < n; ++j) out.residuals[j] = values[j] - out.fitted_values[j];
  out.seasonal_indices = std::move(decomposition.indices);
  out.observation_count = n;
  out.theta = theta;
  out.alpha = alpha;
  return out;
}

double theta_forecast_mean(const FittedThetaSeries& fitted, const std::optional<ThetaSeasonality>& seasonality,
                           std::uint64_t h) {
  const double decay = std::pow(1.0 - fitted.alpha, static_cast<double>(fitted.observation_count));
  double mean = detail::theta_unadjusted_mean(fitted.level, fitted.slope, fitted.theta, fitted.alpha, decay, h);
  if (fitted.seasonal_indices && seasonality && !fitted.seasonal_indices->empty()) {
    const std::vector<double>& s = *fitted.seasonal_indices;
    const std::size_t k = static_cast<std::size_t>((fitted.observation_count + h - 1) % s.size());
    mean = detail::theta_reseasonalize(mean, s[k], seasonality->mode);
  }
  return mean;
}

}  // namespace vantrel::forecasting

#include "vantrel/forecasting/kriging/variogram.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include "forecasting/kriging/accelerated_distances.hpp"
#include "forecasting/kriging/geometry.hpp"
#include "forecasting/kriging/system_internal.hpp"
#include "vantrel/accel/capacity.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/accel/parallel.hpp"
#include "vantrel/core/booster/backend.hpp"
#include "vantrel/core/error.hpp"

namespace vantrel::forecasting {

using core::throw_invalid_input;

namespace {

// Pairs whose distances are held at once between computing them and adding them to the bins.
constexpr std::size_t kPairsPerBlock = std::size_t{1} << 20;

struct Pair {
  double distance;
  double semivariance;
};

// The pairs (i, j > i) of the observations, produced a block of rows i at a time, in the order of
// ascending i, then ascending j.
class PairSource {
 public:
  PairSource(std::span<const KrigingObservation> observations, const OrdinaryKrigingConfig& anisotropy,
             const accel::BackendSelection& selection)
      : observations_(observations), frame_(anisotropy), selection_(selection) {
    const std::size_t n = observations.size();
    accelerated_ = selection.selected != "cpu" && detail::product_reaches(n, n, detail::kAcceleratedPairThreshold);
    if (accelerated_) {
      points_.resize(n);
      values_.resize(n);
      for (std::size_t i = 0; i < n; ++i) {
        const auto p = anisotropic_point(anisotropy, {observations[i].x, observations[i].y});
        points_[i] = {p[0], p[1]};
        values_[i] = {static_cast<float>(observations[i].value)};
      }
    }
  }

  // Calls visit(block) for consecutive blocks of rows; block holds the pairs of rows
  // [row_begin, row_end) in pair order.
  template <class Visit>
  void for_each_block(Visit&& visit) {
    const std::size_t n = observations_.size();
    std::size_t row_begin = 0;
    while (row_begin + 1 < n) {
      std::size_t row_end = row_begin;
      std::size_t pairs = 0;
      offsets_.clear();
      while (row_end + 1 < n && (pairs == 0 || pairs + (n - row_end - 1) <= kPairsPerBlock)) {
        offsets_.push_back(pairs);
        pairs += n - row_end - 1;
        ++row_end;
      }
      accel::check_interrupt();
      block_.resize(pairs);
      fill_block(row_begin, row_end);
      visit(std::span<const Pair>(block_));
      row_begin = row_end;
    }
  }

 private:
  void fill_block(std::size_t row_begin, std::size_t row_end) {
    const std::size_t n = observations_.size();
    if (accelerated_) {
      const auto left_points = std::span(points_).subspan(row_begin, row_end - row_begin);
      const auto left_values = std::span(values_).subspan(row_begin, row_end - row_begin);
      const auto distances = detail::accelerated_squared_distances(selection_, left_points, points_);
      const auto differences = detail::accelerated_squared_distances(selection_, left_values, values_);
      for (std::size_t i = row_begin; i < row_end; ++i) {
        Pair* out = block_.data() + offsets_[i - row_begin];
        const auto& d_row = distances[i - row_begin];
        const auto& g_row = differences[i - row_begin];
        for (std::size_t j = i + 1; j < n; ++j) {
          *out++ = {std::sqrt(std::max(static_cast<double>(d_row[j]), 0.0)), 0.5 * static_cast<double>(g_row[j])};
        }
      }
      return;
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(row_begin, row_end), [&](const tbb::blocked_range<std::size_t>& rows) {
      for (std::size_t i = rows.begin(); i < rows.end(); ++i) {
        const KrigingObservation& oi = observations_[i];
        Pair* out = block_.data() + offsets_[i - row_begin];
        for (std::size_t j = i + 1; j < n; ++j) {
          const KrigingObservation& oj = observations_[j];
          const double difference = oi.value - oj.value;
          *out++ = {frame_.distance(oi.x, oi.y, oj.x, oj.y), 0.5 * (difference * difference)};
        }
      }
    });
  }

  std::span<const KrigingObservation> observations_;
  detail::AnisotropyFrame frame_;
  const accel::BackendSelection& selection_;
  bool accelerated_ = false;
  std::vector<std::vector<float>> points_;
  std::vector<std::vector<float>> values_;
  std::vector<std::size_t> offsets_;
  std::vector<Pair> block_;
};

// Largest distance of a block, from 0, passing over NaN.
double largest_distance(std::span<const Pair> pairs) {
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, pairs.size(), 4096), 0.0,
      [&](const tbb::blocked_range<std::size_t>& range, double largest) {
        for (std::size_t p = range.begin(); p < range.end(); ++p) {
          if (pairs[p].distance > largest) largest = pairs[p].distance;
        }
        return largest;
      },
      [](double a, double b) { return std::max(a, b); });
}

std::size_t bin_of(double distance, double width, std::size_t bin_count) {
  const double quotient = std::floor(distance / width);
  if (!(quotient >= 0.0)) return 0;
  if (quotient >= static_cast<double>(bin_count - 1)) return bin_count - 1;
  return static_cast<std::size_t>(quotient);
}

const std::vector<VariogramModel>& default_models() {
  static const std::vector<VariogramModel> models{VariogramModel::Exponential, VariogramModel::Gaussian,
                                                  VariogramModel::Spherical, VariogramModel::Linear};
  return models;
}

std::vector<double> scaled(double base, std::initializer_list<double> factors) {
  std::vector<double> values;
  for (const double f : factors) values.push_back(base * f);
  return values;
}

}  // namespace

std::vector<EmpiricalVariogramBin> empirical_variogram(std::span<const KrigingObservation> observations,
                                                       std::size_t bin_count, std::optional<double> max_distance,
                                                       double anisotropy_angle_degrees, double anisotropy_scaling,
                                                       std::string_view backend_name) {
  validate_kriging_observations(observations);
  if (observations.size() < 2) throw_invalid_input("empirical variogram requires at least two observations");
  if (bin_count == 0) throw_invalid_input("variogram bin_count must be positive");
  const OrdinaryKrigingConfig anisotropy =
      kriging_config_with_anisotropy(kriging_config_new(1.0, 0.0), anisotropy_angle_degrees, anisotropy_scaling);
  const accel::BackendSelection selection =
      core::select_backend_for_operation(backend_name, accel::AcceleratorOperation::PairwiseDistance);
  if (max_distance && !(*max_distance > 0.0 && std::isfinite(*max_distance))) {
    throw_invalid_input("max_distance must be positive and finite");
  }
  // A count, a distance sum and a semivariance sum per bin.
  accel::require_capacity("bin_count " + std::to_string(bin_count), {3, bin_count}, sizeof(double));
  PairSource pairs(observations, anisotropy, selection);

  // Without a maximum distance every pair is kept and the largest distance sets the last bin's edge.
  double max_lag = 0.0;
  if (max_distance) {
    max_lag = *max_distance;
  } else {
    pairs.for_each_block([&](std::span<const Pair> block) { max_lag = std::max(max_lag, largest_distance(block)); });
  }
  const double width = max_lag / static_cast<double>(bin_count);
  std::vector<std::size_t> counts(bin_count, 0);
  std::vector<double> distance_sums(bin_count, 0.0);
  std::vector<double> semivariance_sums(bin_count, 0.0);
  std::size_t kept = 0;
  pairs.for_each_block([&](std::span<const Pair> block) {
    for (const Pair& pair : block) {
      if (max_distance && pair.distance > *max_distance) continue;
      ++kept;
      const std::size_t b = bin_of(pair.distance, width, bin_count);
      counts[b] += 1;
      distance_sums[b] += pair.distance;
      semivariance_sums[b] += pair.semivariance;
    }
  });
  if (kept == 0) throw_invalid_input("empirical variogram has no coordinate pairs within max_distance");
  if (!(max_lag > 0.0 && std::isfinite(max_lag))) throw_invalid_input("empirical variogram max lag must be positive");

  std::vector<EmpiricalVariogramBin> bins;
  for (std::size_t b = 0; b < bin_count; ++b) {
    if (counts[b] == 0) continue;
    EmpiricalVariogramBin bin;
    bin.lag_min = width * static_cast<double>(b);
    bin.lag_max = width * static_cast<double>(b + 1);
    bin.lag_center = (bin.lag_min + bin.lag_max) / 2.0;
    bin.mean_distance = distance_sums[b] / static_cast<double>(counts[b]);
    bin.semivariance = semivariance_sums[b] / static_cast<double>(counts[b]);
    bin.pair_count = counts[b];
    bins.push_back(bin);
  }
  return bins;
}

double variogram_weighted_sse(const OrdinaryKrigingConfig& config, std::span<const EmpiricalVariogramBin> bins) {
  const detail::VariogramCurve curve(config);
  double sse = 0.0;
  for (const EmpiricalVariogramBin& bin : bins) {
    const double residual = bin.semivariance - curve(bin.mean_distance);
    sse += static_cast<double>(bin.pair_count) * (residual * residual);
  }
  return sse;
}

OrdinaryKrigingVariogramFit fit_ordinary_kriging_variogram(std::span<const KrigingObservation> observations,
                                                           std::span<const VariogramModel> variogram_models,
                                                           std::span<const double> range_candidates,
                                                           std::span<const double> nugget_candidates,
                                                           std::span<const double> sill_candidates,
                                                           std::size_t bin_count, double anisotropy_angle_degrees,
                                                           double anisotropy_scaling, std::string_view backend_name) {
  OrdinaryKrigingVariogramFit fit;
  fit.bins = empirical_variogram(observations, bin_count, std::nullopt, anisotropy_angle_degrees, anisotropy_scaling,
                                 backend_name);
  const std::span<const VariogramModel> models =
      variogram_models.empty() ? std::span<const VariogramModel>(default_models()) : variogram_models;

  std::vector<double> ranges(range_candidates.begin(), range_candidates.end());
  for (const double r : ranges) {
    if (!(r > 0.0 && std::isfinite(r))) throw_invalid_input("range_candidates must be positive and finite");
  }
  if (ranges.empty()) {
    double largest = 0.0;
    for (const auto& bin : fit.bins) largest = std::max(largest, bin.mean_distance);
    ranges = scaled(std::max(largest, 0x1p-52), {0.25, 0.5, 1.0, 1.5, 2.0});
  }
  std::vector<double> nuggets(nugget_candidates.begin(), nugget_candidates.end());
  for (const double v : nuggets) {
    if (!std::isfinite(v) || v < 0.0) throw_invalid_input("nugget_candidates must contain finite non-negative values");
  }
  if (nuggets.empty()) {
    const double first = fit.bins.front().semivariance;
    nuggets = scaled(first < 0.0 ? 0.0 : first, {0.0, 0.25, 0.5});
  }
  std::vector<double> sills(sill_candidates.begin(), sill_candidates.end());
  for (const double s : sills) {
    if (!(s > 0.0 && std::isfinite(s))) throw_invalid_input("sill_candidates must be positive and finite");
  }
  if (sills.empty()) {
    double largest = 0.0;
    for (const auto& bin : fit.bins) largest = std::max(largest, bin.semivariance);
    sills = scaled(std::max(largest, 0x1p-52), {0.5, 1.0, 1.5, 2.0});
  }

  std::size_t per_model = 0;
  std::size_t candidate_count = 0;
  if (__builtin_mul_overflow(ranges.size(), nuggets.size(), &per_model) ||
      __builtin_mul_overflow(per_model, sills.size(), &per_model) ||
      __builtin_mul_overflow(models.size(), per_model, &candidate_count)) {
    throw accel::CapacityExceeded("the variogram candidate grid is too large: it has more than " +
                                  std::to_string(std::numeric_limits<std::size_t>::max()) + " candidates");
  }
  // Each chunk of candidates keeps only its best one, and there are at most a few thousand chunks,
  // so a grid of any size needs next to no memory. A later candidate wins only when strictly
  // better, within a chunk and between chunks taken in order, so the choice is that of one pass
  // over the whole grid.
  struct Best {
    OrdinaryKrigingConfig config;
    double score = 0.0;
  };
  const std::size_t grain = std::max<std::size_t>(256, candidate_count / 4096 + 1);
  const std::size_t chunks = candidate_count / grain + (candidate_count % grain != 0);
  std::vector<std::optional<Best>> chunk_best(chunks);
  accel::for_each_chunk(candidate_count, grain, [&](std::size_t begin, std::size_t end) {
    std::optional<Best>& kept = chunk_best[begin / grain];
    for (std::size_t c = begin; c < end; ++c) {
      // A chunk of a huge grid runs for long: every few hundred candidates is a point to stop.
      if (c % 256 == 0) accel::check_interrupt();
      const std::size_t model = c / per_model;
      const std::size_t range = (c / (nuggets.size() * sills.size())) % ranges.size();
      const std::size_t nugget = (c / sills.size()) % nuggets.size();
      const std::size_t sill = c % sills.size();
      OrdinaryKrigingConfig config;
      try {
        config = kriging_config_with_anisotropy(
            kriging_config_with_sill(kriging_config_new(ranges[range], nuggets[nugget]), sills[sill]),
            anisotropy_angle_degrees, anisotropy_scaling);
      } catch (const core::ModelError&) {
        continue;  // a candidate without a valid configuration takes no part
      }
      config.variogram_model = models[model];
      const double score = variogram_weighted_sse(config, fit.bins);
      if (!std::isfinite(score)) continue;
      if (!kept || score < kept->score) kept = Best{config, score};
    }
  });
  std::optional<Best> best;
  for (const std::optional<Best>& candidate : chunk_best) {
    if (candidate && (!best || candidate->score < best->score)) best = candidate;
  }
  if (!best) throw_invalid_input("variogram fit found no valid candidate");
  fit.config = best->config;
  fit.weighted_sse = best->score;
  return fit;
}

}  // namespace vantrel::forecasting

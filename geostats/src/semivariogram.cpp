#include "vantrel/geostats/semivariogram.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "detail.hpp"
#include "vantrel/accel/backend.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/accel/parallel.hpp"
#include "vantrel/json/record.hpp"

namespace vantrel::geostats {

inline const auto& json_description(json::type_tag<VariogramBin>) {
  using B = VariogramBin;
  static const auto description = json::record<B>(
      "VariogramBin", json::required("lag_start", &B::lag_start), json::required("lag_end", &B::lag_end),
      json::required("lag_center", &B::lag_center), json::required("semivariance", &B::semivariance),
      json::required("pair_count", &B::pair_count));
  return description;
}

std::string variogram_bins_json(std::span<const VariogramBin> bins) {
  return json::to_string(std::vector<VariogramBin>(bins.begin(), bins.end()));
}

namespace {

// Pairs held at once while streaming: rows are taken in blocks of about this many pairs.
constexpr std::size_t pairs_per_block = std::size_t{1} << 20;
// Up to this many lag classes are counted in arrays; beyond it only the occupied ones are kept.
constexpr std::size_t dense_bin_limit = std::size_t{1} << 22;

struct Pair {
  double d;
  double g;
};

// Produces the pairs (d, g) of rows [i0, i1) with every j > i, row by row, through `emit(i, d, g)`
// per row in parallel; the caller's sink keeps rows apart.
class PairSource {
 public:
  PairSource(std::span<const Point> coords, std::span<const double> values, double angle, double scaling,
             const accel::BackendSelection& selection)
      : values_(values), selection_(selection) {
    const std::size_t n = coords.size();
    transformed_.resize(n);
    for (std::size_t i = 0; i < n; ++i) transformed_[i] = anisotropy_transform(coords[i], angle, scaling);
    accelerated_ = selection.selected != "cpu" && detail::saturating_product({n, n}) >= detail::accelerated_workload;
    if (accelerated_) {
      points32_.resize(2 * n);
      values32_.resize(n);
      for (std::size_t i = 0; i < n; ++i) {
        points32_[2 * i] = static_cast<float>(transformed_[i][0]);
        points32_[2 * i + 1] = static_cast<float>(transformed_[i][1]);
        values32_[i] = static_cast<float>(values[i]);
      }
    }
  }

  std::size_t size() const { return transformed_.size(); }

  // Row i's kept pairs into `out` (room for n - 1 - i), in j order; returns how many were kept.
  // On the accelerated path entry j of row i is at position j - first_column of its matrix rows.
  template <class Check>
  std::size_t row(std::size_t i, Pair* out, const float* distance_row, const float* value_row,
                  std::size_t first_column, Check&& check) const {
    std::size_t kept = 0;
    const std::size_t n = transformed_.size();
    for (std::size_t j = i + 1; j < n; ++j) {
      double d = 0.0;
      double g = 0.0;
      if (accelerated_) {
        d = std::sqrt(static_cast<double>(distance_row[j - first_column]));
        g = 0.5 * static_cast<double>(value_row[j - first_column]);
      } else {
        const double dx = transformed_[i][0] - transformed_[j][0];
        const double dy = transformed_[i][1] - transformed_[j][1];
        d = std::sqrt(dx * dx + dy * dy);
        const double dz = values_[i] - values_[j];
        g = (dz * 0.5) * dz;
      }
      if (check(i, j, d, g)) out[kept++] = Pair{d, g};
    }
    return kept;
  }

  bool accelerated() const { return accelerated_; }

  // Single-precision squared distances and squared value differences of rows [i0, i1) to rows
  // [i0, n), the only ones they pair with: a block of many short rows near the end stays as small
  // as its pairs.
  void block_matrices(std::size_t i0, std::size_t i1, accel::Matrix<float>& distances,
                      accel::Matrix<float>& differences) const {
    const std::size_t n = transformed_.size();
    const accel::MatrixView<float> left{std::span<const float>(points32_).subspan(2 * i0, 2 * (i1 - i0)), i1 - i0, 2};
    const accel::MatrixView<float> right{std::span<const float>(points32_).subspan(2 * i0), n - i0, 2};
    distances = detail::accelerated(
        [&] { return accel::accelerator_pairwise_squared_distances(selection_, left, right); });
    const accel::MatrixView<float> left_values{std::span<const float>(values32_).subspan(i0, i1 - i0), i1 - i0, 1};
    const accel::MatrixView<float> right_values{std::span<const float>(values32_).subspan(i0), n - i0, 1};
    differences = detail::accelerated(
        [&] { return accel::accelerator_pairwise_squared_distances(selection_, left_values, right_values); });
  }

 private:
  std::span<const double> values_;
  const accel::BackendSelection& selection_;
  std::vector<Point> transformed_;
  bool accelerated_ = false;
  std::vector<float> points32_;
  std::vector<float> values32_;
};

// Walks all pairs block by block in row-major order: per block the rows run in parallel, each into
// its own stretch of one buffer, then `consume(pairs of row i)` runs for the rows in order. A
// failing pair check stops the walk with the failure of the lowest failing row. The buffer holds
// one block, so memory stays linear in the number of points.
template <class Check, class Consume>
void walk_pairs(const PairSource& source, Check&& check, Consume&& consume) {
  const std::size_t n = source.size();
  std::vector<Pair> buffer;
  std::vector<std::size_t> offsets, kept;
  std::size_t i0 = 0;
  while (i0 + 1 < n) {
    accel::check_interrupt();
    std::size_t i1 = i0;
    std::size_t pairs = 0;
    offsets.clear();
    while (i1 + 1 < n && (i1 == i0 || pairs + (n - 1 - i1) <= pairs_per_block)) {
      offsets.push_back(pairs);
      pairs += n - 1 - i1;
      ++i1;
    }
    buffer.resize(std::max(buffer.size(), pairs));
    kept.assign(i1 - i0, 0);
    accel::Matrix<float> distances, differences;
    if (source.accelerated()) source.block_matrices(i0, i1, distances, differences);
    accel::for_each_index(i1 - i0, 1, [&](std::size_t local) {
      const std::size_t i = i0 + local;
      const float* d = source.accelerated() ? distances.values.data() + local * (n - i0) : nullptr;
      const float* v = source.accelerated() ? differences.values.data() + local * (n - i0) : nullptr;
      kept[local] = source.row(i, buffer.data() + offsets[local], d, v, i0, check);
    });
    for (std::size_t i = i0; i < i1; ++i) {
      consume(std::span<const Pair>(buffer.data() + offsets[i - i0], kept[i - i0]));
    }
    i0 = i1;
  }
}

}  // namespace

std::vector<VariogramBin> empirical_semivariogram(std::span<const Point> coords, std::span<const double> values,
                                                  std::size_t bin_count, std::optional<double> max_distance,
                                                  double anisotropy_angle_degrees, double anisotropy_scaling,
                                                  std::optional<std::string_view> backend) {
  const accel::BackendSelection selection = detail::accelerated([&] {
    return accel::select_backend_for_operation(backend.value_or("cpu"), accel::AcceleratorOperation::PairwiseDistance);
  });
  const std::size_t n = coords.size();
  if (n != values.size()) detail::fail("coords and values must have the same row count");
  if (bin_count == 0 || n < 2) detail::fail("at least two observations and one bin are required");
  if (max_distance && !(std::isfinite(*max_distance) && *max_distance > 0.0)) {
    detail::fail("max variogram distance must be finite and positive");
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(coords[i][0]) || !std::isfinite(coords[i][1])) {
      detail::fail("variogram coordinates must be finite at row " + std::to_string(i));
    }
    if (!std::isfinite(values[i])) detail::fail("variogram value must be finite at row " + std::to_string(i));
  }
  NearestNeighborGPConfig config;
  config.anisotropy_angle_degrees = anisotropy_angle_degrees;
  config.anisotropy_scaling = anisotropy_scaling;
  validate_nearest_neighbor_gp_config(config);

  const PairSource source(coords, values, anisotropy_angle_degrees, anisotropy_scaling, selection);
  const auto check = [&](std::size_t i, std::size_t j, double d, double g) {
    if (!std::isfinite(d)) {
      detail::fail("variogram distance is not finite for rows " + std::to_string(i) + " and " + std::to_string(j));
    }
    if (max_distance && d > *max_distance) return false;
    if (!std::isfinite(g)) {
      detail::fail("variogram semivariance is not finite for rows " + std::to_string(i) + " and " + std::to_string(j));
    }
    return true;
  };

  // Without a maximum distance the binned range is the largest pair distance: a first walk finds
  // it (and every failing pair), a second one bins.
  std::size_t kept = 0;
  double range = 0.0;
  if (max_distance) {
    range = *max_distance;
  } else {
    walk_pairs(source, check, [&](std::span<const Pair> row) {
      kept += row.size();
      for (const Pair& p : row) range = std::max(range, p.d);
    });
  }
  const double width = range / static_cast<double>(bin_count);
  const bool width_valid = width != 0.0 && !std::isinf(width);
  // Only occupied classes are kept when there could be more classes than memory: a caller's
  // bin_count is not an allocation size.
  const bool dense_bins = bin_count <= dense_bin_limit;
  std::vector<double> sums(dense_bins ? bin_count : 0, 0.0);
  std::vector<std::uint64_t> counts(dense_bins ? bin_count : 0, 0);
  std::map<std::size_t, std::pair<double, std::uint64_t>> sparse;
  const bool bin_now = width_valid && std::isfinite(range) && range > 0.0;
  if (max_distance || bin_now) {
    kept = 0;
    walk_pairs(source, check, [&](std::span<const Pair> row) {
      kept += row.size();
      if (!bin_now) return;
      for (const Pair& p : row) {
        const double q = std::floor(p.d / width);
        std::size_t k = 0;
        if (q >= 1.8446744073709552e19) {
          k = std::numeric_limits<std::size_t>::max();
        } else if (q > 0.0) {
          k = static_cast<std::size_t>(q);
        }
        k = std::min(k, bin_count - 1);
        if (dense_bins) {
          sums[k] += p.g;
          counts[k] += 1;
        } else {
          auto& [sum, count] = sparse[k];
          sum += p.g;
          count += 1;
        }
      }
    });
  }
  if (kept == 0) detail::fail("no coordinate pairs are available for variogram bins");
  if (!(std::isfinite(range) && range > 0.0)) detail::fail("max variogram distance must be positive");
  if (!width_valid) detail::fail("variogram bin width must be finite and positive");

  std::vector<VariogramBin> bins;
  const auto add = [&](std::size_t k, double sum, std::uint64_t count) {
    VariogramBin bin;
    bin.lag_start = static_cast<double>(k) * width;
    bin.lag_end = bin.lag_start + width;
    bin.lag_center = (bin.lag_start + bin.lag_end) * 0.5;
    bin.semivariance = sum / static_cast<double>(count);
    bin.pair_count = count;
    bins.push_back(bin);
  };
  if (dense_bins) {
    for (std::size_t k = 0; k < bin_count; ++k) {
      if (counts[k] != 0) add(k, sums[k], counts[k]);
    }
  } else {
    for (const auto& [k, entry] : sparse) add(k, entry.first, entry.second);
  }
  return bins;
}

}  // namespace vantrel::geostats

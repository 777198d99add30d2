#include "statistics.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vantrel/geo_st/error.hpp"

namespace vantrel::geo_st::market {

namespace {

constexpr double kPoolingWeight = 8.0;
constexpr double kFloor = 1e-6;
constexpr double kUnobservedQuantile = 1.28155;

// The group map: for each group listed by a lane with an observation, the observed log values of
// every lane listing it, collected row by row and lane by lane. Only the values' sum, count and
// (on demand) spread are ever needed, so the lists are walked instead of kept: a group's values
// come in (row, lane) order in every walk.
class GroupMap {
 public:
  GroupMap(const FrameView& frame, const Panels& panels) : panels_(panels) {
    lane_groups_.resize(frame.lanes());
    for (std::size_t l = 0; l < frame.lanes(); ++l) {
      for (const std::string& name : frame.hierarchy_groups[l]) {
        const auto [it, added] = index_.try_emplace(name, index_.size());
        lane_groups_[l].push_back(it->second);
      }
    }
    sums_.assign(index_.size(), 0.0);
    counts_.assign(index_.size(), 0);
    deviations_.assign(index_.size(), std::nullopt);
    for (std::size_t t = 0; t < panels.rows; ++t) {
      for (std::size_t l = 0; l < panels.lanes; ++l) {
        if (!panels.is_observed(t, l)) continue;
        for (const std::size_t g : lane_groups_[l]) {
          sums_[g] += panels.log_primary[t][l];
          ++counts_[g];
        }
      }
    }
  }

  // The first group of the lane, in its list order, that holds values.
  std::optional<std::size_t> first_group(std::size_t lane) const {
    for (const std::size_t g : lane_groups_[lane]) {
      if (counts_[g] > 0) return g;
    }
    return std::nullopt;
  }
  double mean(std::size_t g) const { return sums_[g] / static_cast<double>(counts_[g]); }
  // Population standard deviation of the group's values (one walk per group, kept).
  double deviation(std::size_t g) {
    if (deviations_[g]) return *deviations_[g];
    const double mu = mean(g);
    double squares = 0.0;
    for (std::size_t t = 0; t < panels_.rows; ++t) {
      for (std::size_t l = 0; l < panels_.lanes; ++l) {
        if (!panels_.is_observed(t, l)) continue;
        for (const std::size_t h : lane_groups_[l]) {
          if (h != g) continue;
          const double d = panels_.log_primary[t][l] - mu;
          squares += d * d;
        }
      }
    }
    deviations_[g] = std::sqrt(squares / static_cast<double>(counts_[g]));
    return *deviations_[g];
  }

 private:
  const Panels& panels_;
  std::unordered_map<std::string_view, std::size_t> index_;
  std::vector<std::vector<std::size_t>> lane_groups_;
  std::vector<double> sums_;
  std::vector<std::size_t> counts_;
  std::vector<std::optional<double>> deviations_;
};

// Per lane: the sum of its observed log values (in row order) and their count.
void observed_sums(const Panels& panels, std::vector<double>& sums, std::vector<std::size_t>& counts) {
  sums.assign(panels.lanes, 0.0);
  counts.assign(panels.lanes, 0);
  for (std::size_t t = 0; t < panels.rows; ++t) {
    for (std::size_t l = 0; l < panels.lanes; ++l) {
      if (!panels.is_observed(t, l)) continue;
      sums[l] += panels.log_primary[t][l];
      ++counts[l];
    }
  }
}

}  // namespace

Panels build_panels(const FrameView& frame) {
  Panels p;
  p.rows = frame.rows();
  p.lanes = frame.lanes();
  p.owned_primary.resize(p.rows);
  p.owned_secondary.resize(p.rows);
  p.owned_observed.assign(p.rows * p.lanes, 0);
  for (std::size_t t = 0; t < p.rows; ++t) {
    std::vector<double>& primary = p.owned_primary[t];
    std::vector<double>& secondary = p.owned_secondary[t];
    primary.resize(p.lanes);
    secondary.resize(p.lanes);
    for (std::size_t l = 0; l < p.lanes; ++l) {
      const double v = frame.primary[t][l];
      const bool seen = !std::isnan(v);
      p.owned_observed[t * p.lanes + l] = seen ? 1 : 0;
      primary[l] = seen ? std::log(v) : 0.0;
      secondary[l] = std::log(frame.secondary[t][l] + 1.0);
    }
  }
  p.log_primary = p.owned_primary;
  p.log_secondary = p.owned_secondary;
  p.observed = p.owned_observed;
  return p;
}

Panels leading_panels(const Panels& panels, std::size_t rows) {
  Panels p;
  p.rows = std::min(rows, panels.rows);
  p.lanes = panels.lanes;
  p.log_primary = panels.log_primary.first(p.rows);
  p.log_secondary = panels.log_secondary.first(p.rows);
  p.observed = panels.observed.first(p.rows * p.lanes);
  return p;
}

std::vector<double> pooled_primary_means(const FrameView& frame, const Panels& panels) {
  const GroupMap groups(frame, panels);
  std::vector<double> sums;
  std::vector<std::size_t> counts;
  observed_sums(panels, sums, counts);
  std::vector<double> means(panels.lanes);
  for (std::size_t l = 0; l < panels.lanes; ++l) {
    const double n = static_cast<double>(counts[l]);
    if (const auto g = groups.first_group(l)) {
      const double m = counts[l] > 0 ? sums[l] / n : 0.0;
      means[l] = (kPoolingWeight * groups.mean(*g) + n * m) / (n + kPoolingWeight);
    } else if (counts[l] > 0) {
      means[l] = sums[l] / n;
    } else {
      throw GeoStError::invalid_frame("lane '" + std::string(frame.lane_ids[l]) +
                                      "' has no observed primary values in any supplied hierarchy group");
    }
  }
  return means;
}

std::vector<double> secondary_means(const Panels& panels) {
  std::vector<double> sums(panels.lanes, 0.0);
  for (std::size_t t = 0; t < panels.rows; ++t) {
    for (std::size_t l = 0; l < panels.lanes; ++l) sums[l] += panels.log_secondary[t][l];
  }
  for (double& s : sums) s /= static_cast<double>(panels.rows);
  return sums;
}

std::vector<double> pooled_primary_scales(const FrameView& frame, const Panels& panels,
                                          const std::vector<double>& primary_means) {
  std::vector<double> squares(panels.lanes, 0.0);
  std::vector<std::size_t> counts(panels.lanes, 0);
  for (std::size_t t = 0; t < panels.rows; ++t) {
    for (std::size_t l = 0; l < panels.lanes; ++l) {
      if (!panels.is_observed(t, l)) continue;
      const double r = panels.log_primary[t][l] - primary_means[l];
      squares[l] += r * r;
      ++counts[l];
    }
  }
  std::optional<GroupMap> groups;
  std::vector<double> scales(panels.lanes);
  for (std::size_t l = 0; l < panels.lanes; ++l) {
    if (counts[l] > 0) {
      scales[l] = std::max(std::sqrt(squares[l] / static_cast<double>(counts[l])), kFloor);
      continue;
    }
    if (!groups) groups.emplace(frame, panels);
    const auto g = groups->first_group(l);
    if (!g) {
      throw GeoStError::invalid_frame("lane '" + std::string(frame.lane_ids[l]) +
                                      "' has no hierarchy observations for uncertainty");
    }
    scales[l] = std::max(groups->deviation(*g), kFloor);
  }
  return scales;
}

std::vector<double> secondary_scales(const Panels& panels, const std::vector<double>& secondary_means) {
  std::vector<double> squares(panels.lanes, 0.0);
  for (std::size_t t = 0; t < panels.rows; ++t) {
    for (std::size_t l = 0; l < panels.lanes; ++l) {
      const double q = secondary_residual(panels, secondary_means, t, l);
      squares[l] += q * q;
    }
  }
  for (double& s : squares) s = std::max(std::sqrt(s / static_cast<double>(panels.rows)), kFloor);
  return squares;
}

std::vector<double> primary_interval_radii(const Panels& panels, const std::vector<double>& primary_means,
                                           const std::vector<double>& primary_scales) {
  std::vector<double> radii(panels.lanes);
  std::vector<double> magnitudes;
  magnitudes.reserve(panels.rows);
  for (std::size_t l = 0; l < panels.lanes; ++l) {
    magnitudes.clear();
    for (std::size_t t = 0; t < panels.rows; ++t) {
      if (panels.is_observed(t, l)) magnitudes.push_back(std::fabs(panels.log_primary[t][l] - primary_means[l]));
    }
    const std::size_t n = magnitudes.size();
    if (n == 0) {
      radii[l] = primary_scales[l] * kUnobservedQuantile;
      continue;
    }
    // The ceil(0.8 (n + 1))-th smallest, in integers: ceil((4n + 4) / 5).
    const std::size_t rank = (4 * n + 4 + 4) / 5;
    const std::size_t k = std::min(n - 1, rank - 1);
    std::nth_element(magnitudes.begin(), magnitudes.begin() + static_cast<std::ptrdiff_t>(k), magnitudes.end());
    radii[l] = std::max(magnitudes[k], kFloor);
  }
  return radii;
}

}  // namespace vantrel::geo_st::market

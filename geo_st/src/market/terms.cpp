#include "terms.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vantrel::geo_st::market {

namespace {

constexpr double kCalendarClamp = 0.25;
constexpr double kCouplingScale = 0.02;

std::size_t calendar_width(const FrameView& frame) { return frame.calendar.empty() ? 0 : frame.calendar.front().size(); }

// The slope Sxy / Sxx of y on feature k over the given rows, clamped; 0 when Sxx is degenerate.
double calendar_slope(const FrameView& frame, std::size_t k, const std::vector<std::size_t>& rows,
                      const std::vector<double>& y) {
  const double n = static_cast<double>(rows.size());
  double sx = 0.0;
  double sy = 0.0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    sx += frame.calendar[rows[i]][k];
    sy += y[i];
  }
  const double mx = sx / n;
  const double my = sy / n;
  double sxx = 0.0;
  double sxy = 0.0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const double dx = frame.calendar[rows[i]][k] - mx;
    sxx += dx * dx;
    sxy += dx * (y[i] - my);
  }
  if (sxx <= kDegenerate) return 0.0;
  return std::clamp(sxy / sxx, -kCalendarClamp, kCalendarClamp);
}

}  // namespace

std::vector<std::vector<double>> weekly_primary_terms(const FrameView& frame, const Panels& panels,
                                                      const std::vector<double>& primary_means) {
  std::vector<std::vector<double>> sums(7, std::vector<double>(panels.lanes, 0.0));
  std::vector<std::vector<std::size_t>> counts(7, std::vector<std::size_t>(panels.lanes, 0));
  for (std::size_t t = 0; t < panels.rows; ++t) {
    const std::size_t d = weekly_slot(frame.timestamps[t]);
    for (std::size_t l = 0; l < panels.lanes; ++l) {
      if (!panels.is_observed(t, l)) continue;
      sums[d][l] += panels.log_primary[t][l] - primary_means[l];
      ++counts[d][l];
    }
  }
  for (std::size_t d = 0; d < 7; ++d) {
    for (std::size_t l = 0; l < panels.lanes; ++l) {
      sums[d][l] = counts[d][l] == 0 ? 0.0 : sums[d][l] / static_cast<double>(counts[d][l]);
    }
  }
  return sums;
}

std::vector<std::vector<double>> weekly_secondary_terms(const FrameView& frame, const Panels& panels,
                                                        const std::vector<double>& secondary_means) {
  std::vector<std::vector<double>> sums(7, std::vector<double>(panels.lanes, 0.0));
  std::vector<std::size_t> counts(7, 0);
  for (std::size_t t = 0; t < panels.rows; ++t) {
    const std::size_t d = weekly_slot(frame.timestamps[t]);
    ++counts[d];
    for (std::size_t l = 0; l < panels.lanes; ++l) sums[d][l] += secondary_residual(panels, secondary_means, t, l);
  }
  for (std::size_t d = 0; d < 7; ++d) {
    for (double& v : sums[d]) v = counts[d] == 0 ? 0.0 : v / static_cast<double>(counts[d]);
  }
  return sums;
}

std::vector<double> primary_calendar_weights(const FrameView& frame, const Panels& panels,
                                             const std::vector<double>& primary_means) {
  const std::size_t width = calendar_width(frame);
  if (width == 0) return {};
  std::vector<std::size_t> rows;
  std::vector<double> y;
  for (std::size_t t = 0; t < panels.rows; ++t) {
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t l = 0; l < panels.lanes; ++l) {
      if (!panels.is_observed(t, l)) continue;
      sum += panels.log_primary[t][l] - primary_means[l];
      ++count;
    }
    if (count == 0) continue;
    rows.push_back(t);
    y.push_back(sum / static_cast<double>(count));
  }
  std::vector<double> weights(width, 0.0);
  if (rows.size() < 2) return weights;
  for (std::size_t k = 0; k < width; ++k) weights[k] = calendar_slope(frame, k, rows, y);
  return weights;
}

std::vector<double> secondary_calendar_weights(const FrameView& frame, const Panels& panels,
                                               const std::vector<double>& secondary_means) {
  const std::size_t width = calendar_width(frame);
  if (width == 0) return {};
  std::vector<std::size_t> rows(panels.rows);
  std::vector<double> y(panels.rows);
  for (std::size_t t = 0; t < panels.rows; ++t) {
    double sum = 0.0;
    for (std::size_t l = 0; l < panels.lanes; ++l) sum += secondary_residual(panels, secondary_means, t, l);
    rows[t] = t;
    y[t] = sum / static_cast<double>(panels.lanes);
  }
  std::vector<double> weights(width);
  for (std::size_t k = 0; k < width; ++k) weights[k] = calendar_slope(frame, k, rows, y);
  return weights;
}

std::vector<double> mix_coefficients(const FrameView& frame, const Panels& panels,
                                     const std::vector<double>& primary_means) {
  std::vector<double> coefficients(panels.lanes, 0.0);
  if (!frame.mix) return coefficients;
  std::vector<double> numerators(panels.lanes, 0.0);
  std::vector<double> denominators(panels.lanes, 0.0);
  for (std::size_t t = 0; t < panels.rows; ++t) {
    for (std::size_t l = 0; l < panels.lanes; ++l) {
      const double m = frame.mix_first(t, l);
      numerators[l] += primary_residual(panels, primary_means, t, l) * m;
      denominators[l] += m * m;
    }
  }
  for (std::size_t l = 0; l < panels.lanes; ++l) {
    if (denominators[l] > kDegenerate) coefficients[l] = numerators[l] / denominators[l];
  }
  return coefficients;
}

std::vector<double> cross_target_couplings(const Panels& panels, const std::vector<double>& primary_means,
                                           const std::vector<double>& secondary_means) {
  const std::size_t lanes = panels.lanes;
  std::vector<double> sx(lanes, 0.0), sy(lanes, 0.0);
  for (std::size_t t = 0; t < panels.rows; ++t) {
    for (std::size_t l = 0; l < lanes; ++l) {
      sx[l] += primary_residual(panels, primary_means, t, l);
      sy[l] += secondary_residual(panels, secondary_means, t, l);
    }
  }
  const double n = static_cast<double>(panels.rows);
  std::vector<double> mx(lanes), my(lanes);
  for (std::size_t l = 0; l < lanes; ++l) {
    mx[l] = sx[l] / n;
    my[l] = sy[l] / n;
  }
  std::vector<double> sxx(lanes, 0.0), syy(lanes, 0.0), sxy(lanes, 0.0);
  for (std::size_t t = 0; t < panels.rows; ++t) {
    for (std::size_t l = 0; l < lanes; ++l) {
      const double dx = primary_residual(panels, primary_means, t, l) - mx[l];
      const double dy = secondary_residual(panels, secondary_means, t, l) - my[l];
      sxx[l] += dx * dx;
      syy[l] += dy * dy;
      sxy[l] += dx * dy;
    }
  }
  std::vector<double> couplings(lanes, 0.0);
  for (std::size_t l = 0; l < lanes; ++l) {
    if (sxx[l] <= kDegenerate || syy[l] <= kDegenerate) continue;
    couplings[l] = std::clamp(kCouplingScale * sxy[l] / std::sqrt(syy[l] * sxx[l]), -kCouplingScale, kCouplingScale);
  }
  return couplings;
}

}  // namespace vantrel::geo_st::market

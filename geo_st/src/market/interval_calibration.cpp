#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "config_check.hpp"
#include "fit_core.hpp"
#include "forecast_core.hpp"
#include "vantrel/forecasting/engine_support.hpp"
#include "vantrel/geo_st/error.hpp"
#include "vantrel/geo_st/market/forecast.hpp"

namespace vantrel::geo_st::market {

IntervalCuts interval_cut_points(std::size_t rows, std::uint64_t horizon) {
  IntervalCuts out;
  std::size_t holdout = static_cast<std::size_t>(std::min<std::uint64_t>(rows / 4, horizon));
  if (holdout == 0) holdout = 1;
  out.holdout = holdout;
  if (rows <= 2 * holdout + 1) return out;
  std::vector<std::size_t>& cuts = out.cuts;
  for (std::size_t j = 1; j <= 3; ++j) {
    if (j * holdout > rows) continue;
    const std::size_t c = rows - j * holdout;
    if (c >= holdout + 1) cuts.push_back(c);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return out;
}

double conformal_multiplier(std::vector<double> scores) {
  const std::size_t n = scores.size();
  if (n < 8) return 1.0;
  // Ascending, a NaN after every number.
  std::sort(scores.begin(), scores.end(), [](double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  });
  // The ceil(0.9 (n + 1))-th smallest, in integers.
  const std::size_t index = std::min(n - 1, (9 * (n + 1) + 9) / 10 - 1);
  const double q = scores[index];
  return std::isnan(q) ? 1.0 : std::max(q, 1.0);
}

namespace {

// The scaled errors of a forecaster refitted on the first `cut` rows, or none when the truncated
// frame is refused or cannot be fitted.
std::optional<std::vector<double>> cut_scores(const FrameView& frame, const Panels& panels,
                                              const MarketStructureConfig& config, std::size_t cut,
                                              std::size_t holdout) {
  std::vector<ExpertEventLabel> labels;
  const std::span<const std::int64_t> kept = frame.timestamps.first(cut);
  for (const ExpertEventLabel& label : frame.expert_labels) {
    if (std::binary_search(kept.begin(), kept.end(), label.timestamp)) labels.push_back(label);
  }
  const FrameView truncated = leading_rows(frame, cut, holdout, labels);
  const Panels cut_panels = leading_panels(panels, cut);
  MarketStructureConfig refit_config = config;
  refit_config.calibrate_intervals = false;
  std::optional<MarketStructureForecaster> refit;
  try {
    validate_frame(truncated);
    refit.emplace(new_market_structure_forecaster(refit_config));
    const accel::BackendSelection selection = check_stored_config(refit->config);
    *refit = fit_fields(truncated, cut_panels, refit->config, selection);
  } catch (const GeoStError& error) {
    if (error.kind() == GeoStErrorKind::InvalidFrame) return std::nullopt;
    throw;
  }
  // The refit's histories are the panels' first rows: its forecast starts from their last states.
  const FutureCalendar calendar =
      calendar_of_rows(frame.calendar.subspan(cut, std::min(holdout, frame.calendar.size() - cut)));
  check_forecast_request(*refit, holdout, &calendar);
  ForecastOrigin origin = forecast_origin(*refit, cut_panels.log_primary, recent_observed_rows(cut_panels),
                                          cut_panels.log_secondary.back());
  const std::vector<MarketForecastRow> rows = forecast_from_state(*refit, std::move(origin), holdout, &calendar);
  std::vector<double> scores;
  for (const MarketForecastRow& row : rows) {
    const auto lane = std::find(frame.lane_ids.begin(), frame.lane_ids.end(), row.lane_id);
    if (lane == frame.lane_ids.end()) throw GeoStError::not_fit();
    const std::size_t j = static_cast<std::size_t>(lane - frame.lane_ids.begin());
    const double actual = frame.primary[cut + row.horizon - 1][j];
    if (std::isnan(actual)) continue;
    const double radius = refit->primary_interval_radii[j];
    const double r = std::isnan(radius) ? 1e-6 : std::max(radius, 1e-6);
    scores.push_back(std::fabs(std::log(actual) - std::log(row.primary)) / r);
  }
  return scores;
}

}  // namespace

double calibrate_market_intervals(const FrameView& frame, const Panels& panels, const MarketStructureConfig& config) {
  const IntervalCuts plan = interval_cut_points(frame.rows(), frame.horizon);
  std::vector<std::optional<std::vector<double>>> per_cut(plan.cuts.size());
  forecasting::run_indexed_tasks(plan.cuts.size(), [&](std::size_t i) {
    per_cut[i] = cut_scores(frame, panels, config, plan.cuts[i], plan.holdout);
  });
  std::vector<double> scores;
  for (const auto& s : per_cut) {
    if (s) scores.insert(scores.end(), s->begin(), s->end());
  }
  return conformal_multiplier(std::move(scores));
}

}  // namespace vantrel::geo_st::market

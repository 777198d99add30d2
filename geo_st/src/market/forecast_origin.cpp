#include "forecast_origin.hpp"

#include "joint_heads.hpp"

namespace vantrel::geo_st::market {

namespace {

// The calendar term of the model's last row.
double last_calendar_term(std::span<const double> weights, const MarketStructureForecaster& model) {
  return dot_shorter(weights, model.last_calendar);
}

// Per lane, the latest of `rows` rows at which `observed(t, l)` holds, latest first, at most kLevelRows.
template <class Observed>
RecentRows latest_observed_rows(std::size_t rows, std::size_t lanes, Observed observed) {
  RecentRows recent(lanes);
  for (std::size_t l = 0; l < lanes; ++l) {
    for (std::size_t t = rows; t-- > 0 && recent[l].size() < kLevelRows;) {
      if (observed(t, l)) recent[l].push_back(t);
    }
  }
  return recent;
}

}  // namespace

RecentRows recent_observed_rows(const Panels& panels) {
  return latest_observed_rows(panels.rows, panels.lanes,
                              [&](std::size_t t, std::size_t l) { return panels.is_observed(t, l); });
}

ForecastOrigin forecast_origin(const MarketStructureForecaster& model,
                               std::span<const std::vector<double>> log_primary, const RecentRows& recent,
                               std::span<const double> last_secondary) {
  const std::size_t lanes = last_secondary.size();
  const std::size_t last_row = log_primary.size() - 1;
  const std::size_t last_slot = weekly_slot(model.timestamps[last_row]);
  const double calendar_p = last_calendar_term(model.primary_calendar_weights, model);
  const double calendar_s = last_calendar_term(model.secondary_calendar_weights, model);
  ForecastOrigin o;
  o.primary.resize(lanes);
  o.primary_levels.resize(lanes);
  o.primary_departures.resize(lanes);
  for (std::size_t i = 0; i < lanes; ++i) {
    const std::vector<std::size_t>& rows = recent[i];
    if (rows.empty()) {
      o.primary[i] = model.primary_means[i];
      o.primary_levels[i] = model.primary_means[i];
      o.primary_departures[i] = 0.0;
      continue;
    }
    // The rows' values less their anchor terms, oldest first; the level is their mean and the
    // latest one's departure from it is where the forecast starts.
    double sum = 0.0;
    double latest = 0.0;
    for (std::size_t k = rows.size(); k-- > 0;) {
      const std::size_t t = rows[k];
      double v = log_primary[t][i] - model.weekly_primary[weekly_slot(model.timestamps[t])][i];
      if (t == last_row) v -= calendar_p;
      sum += v;
      latest = v;
    }
    o.primary[i] = log_primary[rows.front()][i];
    o.primary_levels[i] = sum / static_cast<double>(rows.size());
    o.primary_departures[i] = latest - o.primary_levels[i];
  }
  o.secondary.assign(last_secondary.begin(), last_secondary.end());
  o.secondary_departures.resize(lanes);
  for (std::size_t i = 0; i < lanes; ++i) {
    o.secondary_departures[i] =
        o.secondary[i] - (model.secondary_means[i] + model.weekly_secondary[last_slot][i] + calendar_s);
  }
  return o;
}

ForecastOrigin forecast_origin(const MarketStructureForecaster& model) {
  const RecentRows recent =
      latest_observed_rows(model.primary_observed.size(), model.primary_history.front().size(),
                           [&](std::size_t t, std::size_t l) { return static_cast<bool>(model.primary_observed[t][l]); });
  return forecast_origin(model, model.primary_history, recent, model.secondary_history.back());
}

}  // namespace vantrel::geo_st::market

#include "vantrel/geo_st/market/forecast.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "backend.hpp"
#include "forecast_core.hpp"
#include "forecast_origin.hpp"
#include "joint_heads.hpp"
#include "model_shapes.hpp"
#include "panels.hpp"
#include "relationships.hpp"
#include "vantrel/accel/capacity.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/forecasting/engine_support.hpp"
#include "vantrel/geo_st/error.hpp"

namespace vantrel::geo_st {

namespace {

[[noreturn]] void refuse_forecast(const char* message) { throw GeoStError::invalid_frame(message); }

void check_calendar(const MarketStructureForecaster& model, std::uint64_t horizon,
                    const market::FutureCalendar* calendar) {
  if (!calendar) {
    if (model.calendar_width != 0) refuse_forecast("future calendar is required because calendar features were fitted");
    return;
  }
  static const char* const message = "future calendar must provide finite features for every forecast step";
  if (calendar->rows < horizon) refuse_forecast(message);
  for (std::uint64_t h = 0; h < horizon; ++h) {
    const std::span<const double> row = calendar->row(h);
    if (row.size() != model.calendar_width) refuse_forecast(message);
    for (const double v : row) {
      if (!std::isfinite(v)) refuse_forecast(message);
    }
  }
}

// The heads' outputs of every lane, in single precision on the accelerator: one row of
// (primary Huber, secondary Huber, primary quantiles...) per lane.
std::vector<float> accelerated_heads(const accel::BackendSelection& selection, const JointMarketHeads& heads,
                                     const std::vector<double>& features, std::size_t lanes, std::size_t width) {
  const std::size_t d = heads.primary_huber.size();
  const std::size_t outputs = heads.primary_quantiles.size() + 2;
  std::vector<float> weights(forecasting::checked_product(d, outputs));
  for (std::size_t k = 0; k < d; ++k) {
    float* row = weights.data() + k * outputs;
    row[0] = static_cast<float>(heads.primary_huber[k]);
    row[1] = static_cast<float>(heads.secondary_huber[k]);
    for (std::size_t j = 0; j + 2 < outputs; ++j) row[2 + j] = static_cast<float>(heads.primary_quantiles[j][k]);
  }
  std::vector<float> inputs(features.begin(), features.end());
  try {
    return forecasting::accelerated_dense(selection, inputs, lanes, width, weights, outputs);
  } catch (const core::ModelError& error) {
    throw GeoStError::invalid_frame("market head dispatch failed: " + error.message());
  }
}

// `next` with at most the magnitude of `previous`. The fitted map's linear part may have roots
// beyond 1 (the heads' default step leaves them unsettled), and carried step after step it would
// blow the last observation's noise up without bound; a departure may fade or change sign, never
// grow. A NaN passes through.
double no_larger(double next, double previous) {
  const double bound = std::fabs(previous);
  return std::fabs(next) > bound ? std::copysign(bound, next) : next;
}

}  // namespace

std::vector<MarketForecastRow> forecast_market(const MarketStructureForecaster& model, std::uint64_t horizon,
                                               std::optional<std::span<const std::vector<double>>> future_calendar) {
  if (!future_calendar) return market::forecast_rows(model, horizon, nullptr);
  const market::FutureCalendar calendar = market::calendar_of_rows(*future_calendar);
  return market::forecast_rows(model, horizon, &calendar);
}

std::vector<MarketForecastRow> market::forecast_rows(const MarketStructureForecaster& model, std::uint64_t horizon,
                                                     const FutureCalendar* future_calendar) {
  if (model.lane_ids.empty()) throw GeoStError::not_fit();
  market::require_model_shapes(model);
  check_forecast_request(model, horizon, future_calendar);
  if (model.primary_history.empty() || model.secondary_history.empty() || model.timestamps.empty()) {
    throw GeoStError::not_fit();
  }
  return forecast_from_state(model, market::forecast_origin(model), horizon, future_calendar);
}

std::vector<MarketForecastRow> market::explorer_forecast_rows(const MarketStructureForecaster& model,
                                                              std::uint64_t horizon) {
  const FutureCalendar repeated{horizon, [&](std::uint64_t) { return std::span<const double>(model.last_calendar); }};
  return forecast_rows(model, horizon, model.last_calendar.empty() ? nullptr : &repeated);
}

void market::check_forecast_request(const MarketStructureForecaster& model, std::uint64_t horizon,
                                    const FutureCalendar* future_calendar) {
  if (horizon == 0) refuse_forecast("forecast horizon must be positive");
  if (!model.timestamps.empty() &&
      static_cast<__int128>(model.timestamps.back()) + horizon > std::numeric_limits<std::int64_t>::max()) {
    refuse_forecast("forecast horizon runs past the largest timestamp");
  }
  // A row per lane and step; refused before a calendar of that many steps is looked through.
  accel::require_capacity("horizon " + std::to_string(horizon) + " over " + std::to_string(model.lane_ids.size()) +
                              " lanes",
                          {model.lane_ids.size(), static_cast<std::size_t>(horizon)}, sizeof(MarketForecastRow));
  check_calendar(model, horizon, future_calendar);
}

std::vector<MarketForecastRow> market::forecast_from_state(const MarketStructureForecaster& model,
                                                           ForecastOrigin origin, std::uint64_t horizon,
                                                           const FutureCalendar* future_calendar) {
  const std::size_t lanes = origin.secondary.size();
  const std::int64_t last = model.timestamps.back();
  const std::size_t row_count = forecasting::checked_product(lanes, static_cast<std::size_t>(horizon));
  const accel::BackendSelection selection =
      market::resolve_stored_dense_backend(model.config.backend, "invalid market head backend: ");
  std::vector<MarketForecastRow> rows;
  forecasting::reserve_or_bad_alloc(rows, row_count);

  const market::RelationshipTerms terms(model.lane_ids, model.relationships);
  const market::FeatureContext context{terms, model.neural_embeddings};
  const JointMarketHeads* heads = model.joint_heads ? &*model.joint_heads : nullptr;
  const std::vector<double>& levels = model.config.quantile_levels;
  const std::size_t quantiles = heads ? heads->primary_quantiles.size() : 0;
  // The quantile heads that may widen the interval: the first at or below 0.1, the last at or above 0.9.
  std::optional<std::size_t> lower_head, upper_head;
  for (std::size_t j = 0; j < quantiles && j < levels.size(); ++j) {
    if (!lower_head && levels[j] <= 0.1) lower_head = j;
    if (levels[j] >= 0.9) upper_head = j;
  }
  const double g = model.config.graph_strength;
  const double local = model.config.local_strength;
  const std::vector<double> no_calendar;
  std::vector<double>& primary = origin.primary;
  std::vector<double>& secondary = origin.secondary;
  std::vector<double>& departures = origin.primary_departures;
  std::vector<double>& secondary_departures = origin.secondary_departures;
  std::vector<double> next_primary(lanes), next_secondary(lanes), next_departures(lanes),
      next_secondary_departures(lanes), q(quantiles);
  std::vector<double> primary_deviations(lanes), secondary_deviations(lanes);
  std::vector<double> related_departures(lanes), related_secondary_departures(lanes);
  // Per lane, the features of its state (the heads' quantile offsets read them) in the first
  // `lanes` rows, and those of its departures from the anchor path in the next `lanes` rows: the
  // latter carry no constant (bias, mix, calendar and kernel entries 0), so the heads' outputs over
  // them are the linear part of their correction.
  std::vector<double> features;

  for (std::uint64_t h = 1; h <= horizon; ++h) {
    accel::check_interrupt_every(h, 16);
    const std::int64_t t = last + static_cast<std::int64_t>(h);
    const std::size_t slot = market::weekly_slot(t);
    const std::span<const double> x = future_calendar ? future_calendar->row(h - 1) : std::span<const double>(no_calendar);
    for (std::size_t i = 0; i < lanes; ++i) {
      related_departures[i] = terms.sum(i, departures, slot);
      related_secondary_departures[i] = terms.sum(i, secondary_departures, slot);
    }
    std::size_t width = 0;
    bool accelerated = false;
    std::vector<float> outputs;
    if (heads) {
      market::lane_deviations(primary, model.primary_means, nullptr, primary_deviations);
      market::lane_deviations(secondary, model.secondary_means, nullptr, secondary_deviations);
      width = market::joint_head_width(context, 0, x.size());
      features.assign(forecasting::checked_product(forecasting::checked_product(lanes, 2), width), 0.0);
      for (std::size_t i = 0; i < lanes; ++i) {
        const std::optional<double> mix = model.last_mix ? std::optional<double>((*model.last_mix)[i]) : std::nullopt;
        market::joint_head_features(context, i, primary_deviations, secondary_deviations, slot, x, mix,
                                    std::span<double>(features.data() + i * width, width));
        double* linear = features.data() + (lanes + i) * width;
        linear[1] = departures[i];
        linear[2] = related_departures[i];
        linear[3] = secondary_departures[i];
        linear[4] = related_secondary_departures[i];
      }
      const std::size_t work =
          forecasting::saturating_product(lanes, heads->primary_huber.size(), heads->primary_quantiles.size() + 2);
      accelerated = forecasting::accelerate_dense_work(selection, work);
      if (accelerated) outputs = accelerated_heads(selection, *heads, features, 2 * lanes, width);
    }
    const double calendar_primary = market::dot_shorter(model.primary_calendar_weights, x);
    const double calendar_secondary = market::dot_shorter(model.secondary_calendar_weights, x);
    for (std::size_t i = 0; i < lanes; ++i) {
      double d = g * related_departures[i] + local * departures[i];
      double e = g * related_secondary_departures[i] + local * secondary_departures[i];
      e += departures[i] * model.cross_target_couplings[i];
      if (heads) {
        if (accelerated) {
          const float* o = outputs.data() + (lanes + i) * (quantiles + 2);
          d += static_cast<double>(o[0]);
          e += static_cast<double>(o[1]);
        } else {
          const std::span<const double> linear(features.data() + (lanes + i) * width, width);
          d += market::dot_shorter(heads->primary_huber, linear);
          e += market::dot_shorter(heads->secondary_huber, linear);
        }
      }
      d = no_larger(d, departures[i]);
      e = no_larger(e, secondary_departures[i]);
      const double p = origin.primary_levels[i] + model.weekly_primary[slot][i] + calendar_primary + d;
      const double s = model.secondary_means[i] + model.weekly_secondary[slot][i] + calendar_secondary + e;
      if (heads) {
        if (accelerated) {
          const float* o = outputs.data() + i * (quantiles + 2);
          for (std::size_t j = 0; j < quantiles; ++j) q[j] = p + static_cast<double>(o[2 + j]);
        } else {
          const std::span<const double> phi(features.data() + i * width, width);
          for (std::size_t j = 0; j < quantiles; ++j) q[j] = p + market::dot_shorter(heads->primary_quantiles[j], phi);
        }
      }
      const double radius = model.primary_interval_radii[i] * model.interval_calibration_multiplier;
      double lower = p - radius;
      double upper = p + radius;
      if (heads && lower_head) lower = std::fmin(q[*lower_head], lower);
      if (heads && upper_head) upper = std::fmax(q[*upper_head], upper);
      double secondary_value = std::exp(s) - 1.0;
      if (!(secondary_value >= 0.0)) secondary_value = 0.0;
      rows.push_back(MarketForecastRow{model.lane_ids[i], t, h, std::exp(p), std::exp(lower), std::exp(upper),
                                       secondary_value});
      next_primary[i] = p;
      next_secondary[i] = s;
      next_departures[i] = d;
      next_secondary_departures[i] = e;
    }
    primary.swap(next_primary);
    secondary.swap(next_secondary);
    departures.swap(next_departures);
    secondary_departures.swap(next_secondary_departures);
  }
  return rows;
}

}  // namespace vantrel::geo_st

#include "vantrel/forecasting/local/forecasters/arima_forecasters.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "forecasting/local/algorithms/arima_kernels.hpp"
#include "forecasting/local/forecasters/unfitted.hpp"
#include "forecasting/local/per_series.hpp"
#include "vantrel/core/error.hpp"

namespace vantrel::forecasting {

namespace {

using detail::kUnfitted;

std::string order_text(ArimaOrder o) {
  return "ARIMA(" + std::to_string(o.p) + "," + std::to_string(o.d) + "," + std::to_string(o.q) + ")";
}

// The polynomials are tested only when some series has an AR coefficient beyond +-1.9, and then for
// every series (MA invertibility only without differencing), provided every differenced series has
// at least three values.
void stability_gate(const FittedSeriesSet<FittedArimaSeries>& fitted, ArimaOrder order) {
  if (fitted.records.empty()) return;
  std::size_t shortest = fitted.records.front().differenced_values.size();
  bool large = false;
  for (const FittedArimaSeries& record : fitted.records) {
    shortest = std::min(shortest, record.differenced_values.size());
    for (double a : record.ar_coefficients) large = large || std::fabs(a) > 1.9;
  }
  if (!large || shortest < 3) return;
  for (const FittedArimaSeries& record : fitted.records) {
    if (!ar_polynomial_is_stationary(record.ar_coefficients)) {
      core::throw_invalid_input("fitted " + order_text(order) + " has a non-stationary AR polynomial");
    }
  }
  if (order.d != 0) return;
  for (const FittedArimaSeries& record : fitted.records) {
    if (!ma_polynomial_is_invertible(record.ma_coefficients)) {
      core::throw_invalid_input("fitted " + order_text(order) + " has a non-invertible MA polynomial");
    }
  }
}

}  // namespace

ArimaForecaster::ArimaForecaster(std::uint64_t p, std::uint64_t d, std::uint64_t q) : order_{p, d, q} {
  validate_arima_order(p, d, q);
}

void ArimaForecaster::fit(const ForecastFrame& frame) {
  require_observed_targets(frame, name());
  require_regular_frame(frame, name());
  fit_panel(frame.frequency(), local_panel(frame));
}

void ArimaForecaster::fit_panel(ForecastFrequency frequency, const LocalPanel& panel) {
  FittedSeriesSet<FittedArimaSeries> fitted = detail::fit_each_series<FittedArimaSeries>(
      frequency, panel,
      [&](const std::string& id, std::span<const double> values) { return fit_arima_series(id, values, order_); });
  stability_gate(fitted, order_);
  fitted_ = std::move(fitted);
}

ForecastResult ArimaForecaster::predict(std::uint64_t horizon) const { return predict_as(horizon, name()); }

ForecastResult ArimaForecaster::predict_as(std::uint64_t horizon, std::string_view model) const {
  require_positive_horizon(horizon);
  if (!fitted_) core::throw_invalid_input(kUnfitted);
  return detail::predict_each_series(*fitted_, horizon, model, [](const FittedArimaSeries& record, std::span<double> means) {
    detail::ArimaCoefficients c;
    c.p = record.ar_coefficients.size();
    c.q = record.ma_coefficients.size();
    c.intercept = record.intercept;
    std::copy(record.ar_coefficients.begin(), record.ar_coefficients.end(), c.ar.begin());
    std::copy(record.ma_coefficients.begin(), record.ma_coefficients.end(), c.ma.begin());
    std::array<double, kArimaMaxDifferences + 1> levels{};
    std::copy(record.last_levels.begin(), record.last_levels.end(), levels.begin());
    detail::arima_forecast(c, record.differenced_values, record.innovations, levels, static_cast<std::size_t>(record.d()),
                           means.size(), [&](std::size_t step, double mean) { means[step] = mean; });
  });
}

json::Value ArimaForecaster::metadata_json() const {
  json::Object out;
  out["model"] = json::Value(name());
  out["p"] = json::Value(order_.p);
  out["d"] = json::Value(order_.d);
  out["q"] = json::Value(order_.q);
  return json::Value(std::move(out));
}

AutoARIMAForecaster::AutoARIMAForecaster(std::uint64_t max_p, std::uint64_t max_d, std::uint64_t max_q)
    : max_p_(max_p), max_d_(max_d), max_q_(max_q) {
  if (max_p > kArimaMaxLag) core::throw_invalid_input("max_p must be <= 8 for auto_arima");
  if (max_d > kArimaMaxDifferences) core::throw_invalid_input("max_d must be <= 2 for auto_arima");
  if (max_q > kArimaMaxLag) core::throw_invalid_input("max_q must be <= 8 for auto_arima");
}

void AutoARIMAForecaster::fit(const ForecastFrame& frame) {
  require_observed_targets(frame, name());
  require_regular_frame(frame, name());
  const LocalPanel panel = local_panel(frame);
  AutoArimaSelection selection = select_auto_arima(panel.series, max_p_, max_d_, max_q_);
  if (selection.ranked.empty()) {
    core::throw_invalid_input(
        "auto_arima found no stable order: every candidate order fitted a non-stationary AR or non-invertible MA "
        "polynomial");
  }
  for (const ArimaOrder& order : selection.ranked) {
    ArimaForecaster candidate(order.p, order.d, order.q);
    try {
      // The ARIMA forecaster's own fit, checks and stability gate included.
      require_observed_targets(frame, candidate.name());
      require_regular_frame(frame, candidate.name());
      candidate.fit_panel(frame.frequency(), panel);
    } catch (const core::ModelError&) {
      continue;
    }
    selected_order_ = order;
    validation_scores_ = std::move(selection.scores);
    fitted_ = std::move(candidate);
    return;
  }
  core::throw_invalid_input("auto_arima found no stable order: no stable candidate order could be refitted on the whole frame");
}

ForecastResult AutoARIMAForecaster::predict(std::uint64_t horizon) const {
  if (!fitted_) core::throw_invalid_input(kUnfitted);
  return fitted_->predict_as(horizon, name());
}

json::Value AutoARIMAForecaster::metadata_json() const {
  json::Object out;
  out["model"] = json::Value(name());
  out["max_p"] = json::Value(max_p_);
  out["max_d"] = json::Value(max_d_);
  out["max_q"] = json::Value(max_q_);
  if (selected_order_) {
    json::Object order;
    order["p"] = json::Value(selected_order_->p);
    order["d"] = json::Value(selected_order_->d);
    order["q"] = json::Value(selected_order_->q);
    out["selected_order"] = json::Value(std::move(order));
  } else {
    out["selected_order"] = json::Value();
  }
  json::Array scores;
  scores.reserve(validation_scores_.size());
  for (const AutoArimaScore& score : validation_scores_) {
    json::Object entry;
    entry["p"] = json::Value(score.p);
    entry["d"] = json::Value(score.d);
    entry["q"] = json::Value(score.q);
    entry["mse"] = json::Value(score.mse);
    entry["ar_stable"] = json::Value(score.ar_stable);
    entry["ma_invertible"] = json::Value(score.ma_invertible);
    entry["stable"] = json::Value(score.stable);
    scores.push_back(json::Value(std::move(entry)));
  }
  out["validation_scores"] = json::Value(std::move(scores));
  return json::Value(std::move(out));
}

}  // namespace vantrel::forecasting

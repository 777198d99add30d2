#include "vantrel/forecasting/intermittent/forecasters.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "forecasting/local/per_series.hpp"
#include "forecasting/numeric_support.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/forecasting/local/local_forecaster.hpp"

namespace vantrel::forecasting {

using core::throw_invalid_input;

namespace {

using detail::check_smoothing;

// A number as messages show it: the shortest text that reads back as the same double, without an
// exponent ("NaN", "inf" and "-inf" for the others).
std::string display_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[512];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

// The row checks of the intermittent fits, in frame order.
void check_intermittent_targets(const ForecastFrame& frame) {
  const std::vector<ForecastRow>& rows = frame.rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!std::isfinite(rows[i].target)) {
      throw_invalid_input("intermittent demand target at row " + std::to_string(i) + " must be finite");
    }
    if (rows[i].target < 0.0) {
      throw_invalid_input("intermittent demand target at row " + std::to_string(i) + " must be non-negative");
    }
  }
}

double checked_level(IntermittentMethod method, double level) {
  if (!std::isfinite(level) || level < 0.0) {
    throw_invalid_input("intermittent method " + std::string(intermittent_method_text(method)) +
                        " produced an invalid fitted level " + display_number(level));
  }
  return level;
}

// The validation loss with the forecast read through `forecast(i)`.
template <class Forecast>
double validation_loss(std::span<const double> actual, Forecast forecast, IntermittentObjective objective) {
  const std::size_t h = actual.size();
  const auto rmse = [&] {
    double sum = 0.0;
    for (std::size_t i = 0; i < h; ++i) sum += (forecast(i) - actual[i]) * (forecast(i) - actual[i]);
    return std::sqrt(sum / static_cast<double>(h));
  };
  double actual_sum = 0.0;
  for (double a : actual) actual_sum += std::fabs(a);
  const auto wape = [&] {
    double error = 0.0;
    double forecast_sum = 0.0;
    for (std::size_t i = 0; i < h; ++i) {
      error += std::fabs(forecast(i) - actual[i]);
      forecast_sum += std::fabs(forecast(i));
    }
    return actual_sum == 0.0 ? forecast_sum : error / actual_sum;
  };
  switch (objective) {
    case IntermittentObjective::Rmse: return rmse();
    case IntermittentObjective::Wape: return wape();
    case IntermittentObjective::RmseWape: {
      const double r = rmse();
      const double mean = actual_sum / static_cast<double>(h);
      const double normalised = mean == 0.0 ? (r != 0.0 ? r / 1e-12 : 0.0) : r / mean;
      return 0.5 * (normalised + wape());
    }
  }
  return rmse();
}

const char* const kSelector = "intermittent_demand";

}  // namespace

IntermittentLevelForecaster::IntermittentLevelForecaster(IntermittentMethod method, double alpha, double beta)
    : method_(method), alpha_(alpha), beta_(beta) {
  check_smoothing(alpha, "alpha");
  if (method == IntermittentMethod::Tsb) check_smoothing(beta, "beta");
}

CrostonForecaster::CrostonForecaster(double alpha) : IntermittentLevelForecaster(IntermittentMethod::Croston, alpha, alpha) {}
SbaForecaster::SbaForecaster(double alpha) : IntermittentLevelForecaster(IntermittentMethod::Sba, alpha, alpha) {}
TsbForecaster::TsbForecaster(double alpha, double beta) : IntermittentLevelForecaster(IntermittentMethod::Tsb, alpha, beta) {}

void IntermittentLevelForecaster::fit(const ForecastFrame& frame) {
  require_observed_targets(frame, name());
  require_regular_frame(frame, name());
  check_intermittent_targets(frame);
  const IntermittentParameters parameters{alpha_, beta_, 7};
  fitted_ = detail::fit_each_series<double>(frame.frequency(), local_panel(frame),
                                            [&](const std::string&, std::span<const double> values) {
                                              return checked_level(method_, intermittent_method_level(method_, values, 1, parameters));
                                            });
}

ForecastResult IntermittentLevelForecaster::predict(std::uint64_t horizon) const {
  require_positive_horizon(horizon);
  if (!fitted_) throw_invalid_input(std::string(name()) + " forecaster must be fitted");
  return detail::predict_each_series(*fitted_, horizon, name(), [](double level, std::span<double> means) {
    for (double& mean : means) mean = level;
  });
}

json::Value IntermittentLevelForecaster::metadata_json() const {
  json::Object out;
  out["model"] = json::Value(name());
  out["alpha"] = json::Value(alpha_);
  if (method_ == IntermittentMethod::Tsb) out["beta"] = json::Value(beta_);
  out["series_count"] = fitted_ ? json::Value(fitted_->size()) : json::Value();
  return json::Value(std::move(out));
}

std::string_view intermittent_objective_text(IntermittentObjective objective) {
  switch (objective) {
    case IntermittentObjective::Rmse: return "rmse";
    case IntermittentObjective::Wape: return "wape";
    case IntermittentObjective::RmseWape: return "rmse_wape";
  }
  return "rmse";
}

double intermittent_validation_loss(std::span<const double> actual, std::span<const double> forecast,
                                    IntermittentObjective objective) {
  return validation_loss(actual, [&](std::size_t i) { return forecast[i]; }, objective);
}

IntermittentDemandForecaster::IntermittentDemandForecaster(IntermittentDemandConfig config) : config_(config) {
  check_smoothing(config_.alpha, "alpha");
  check_smoothing(config_.beta, "beta");
  if (config_.adida_bucket_size == 0) throw_invalid_input("intermittent demand ADIDA bucket_size must be positive");
  if (config_.validation_window && *config_.validation_window == 0) {
    throw_invalid_input("intermittent demand validation_window must be positive");
  }
}

void IntermittentDemandForecaster::fit(const ForecastFrame& frame) {
  require_observed_targets(frame, kSelector);
  require_regular_frame(frame, kSelector);
  check_intermittent_targets(frame);
  const LocalPanel panel = local_panel(frame);
  if (panel.series.empty()) throw_invalid_input("intermittent demand selection requires at least one series");
  const std::uint64_t n = panel.series.shortest();
  if (n < 2) throw_invalid_input("intermittent demand selection requires at least two rows per series for a real holdout");
  std::uint64_t h = 0;
  if (config_.validation_window) {
    const std::uint64_t w = *config_.validation_window;
    if (n <= w) {
      throw_invalid_input("intermittent demand validation_window must be smaller than every series history; minimum history is " +
                          std::to_string(n) + ", got " + std::to_string(w));
    }
    h = w;
  } else {
    h = n < 5 ? 1 : std::min<std::uint64_t>(n / 5, 8);
  }
  const IntermittentParameters parameters{config_.alpha, config_.beta, config_.adida_bucket_size};
  const std::size_t holdout = static_cast<std::size_t>(h);
  FittedSeriesSet<IntermittentSeriesChoice> fitted = detail::fit_each_series<IntermittentSeriesChoice>(
      frame.frequency(), panel, [&](const std::string&, std::span<const double> y) {
        const std::size_t m = y.size();
        const std::span<const double> train = y.first(m - holdout);
        const std::span<const double> actual = y.subspan(m - holdout);
        std::size_t zeros = 0;
        for (double v : y) zeros += v == 0.0;
        bool train_all_zero = true;
        for (double v : train) train_all_zero = train_all_zero && v == 0.0;

        IntermittentSeriesChoice choice;
        choice.zero_fraction = static_cast<double>(zeros) / static_cast<double>(m);
        bool have_best = false;
        const auto consider = [&](IntermittentMethod method) {
          const double level = intermittent_method_level(method, train, h, parameters);
          const double loss = validation_loss(actual, [&](std::size_t) { return level; }, config_.objective);
          if (!std::isfinite(loss)) {
            throw_invalid_input("intermittent demand method " + std::string(intermittent_method_text(method)) +
                                " produced a non-finite validation loss");
          }
          // Equal losses go to the lower method code, whatever the order of evaluation.
          if (!have_best || loss < choice.validation_loss ||
              (loss == choice.validation_loss && method < choice.method)) {
            choice.validation_loss = loss;
            choice.method = method;
            have_best = true;
          }
        };
        consider(IntermittentMethod::Zero);
        if (!train_all_zero) {
          consider(IntermittentMethod::Tsb);
          consider(IntermittentMethod::Sba);
          consider(IntermittentMethod::Croston);
          if (train.size() >= config_.adida_bucket_size) consider(IntermittentMethod::Adida);
        }
        choice.level = checked_level(choice.method, intermittent_method_level(choice.method, y, 1, parameters));
        return choice;
      });
  fitted_ = std::move(fitted);
  holdout_length_ = h;
}

ForecastResult IntermittentDemandForecaster::predict(std::uint64_t horizon) const {
  require_positive_horizon(horizon);
  if (!fitted_) throw_invalid_input("intermittent demand forecaster must be fitted");
  return detail::predict_each_series(*fitted_, horizon, name(), [](const IntermittentSeriesChoice& choice, std::span<double> means) {
    for (double& mean : means) mean = choice.level;
  });
}

json::Value IntermittentDemandForecaster::metadata_json() const {
  json::Object out;
  out["model"] = json::Value(name());
  out["alpha"] = json::Value(config_.alpha);
  out["beta"] = json::Value(config_.beta);
  out["adida_bucket_size"] = json::Value(config_.adida_bucket_size);
  out["objective"] = json::Value(intermittent_objective_text(config_.objective));
  out["validation_window"] = holdout_length_ ? json::Value(*holdout_length_) : json::Value();
  if (fitted_) {
    json::Array series;
    series.reserve(fitted_->size());
    for (std::size_t s = 0; s < fitted_->size(); ++s) {
      const IntermittentSeriesChoice& choice = fitted_->records[s];
      json::Object entry;
      entry["series_id"] = json::Value(fitted_->series_ids[s]);
      entry["method"] = json::Value(intermittent_method_text(choice.method));
      entry["level"] = json::Value(choice.level);
      entry["validation_loss"] = json::Value(choice.validation_loss);
      entry["zero_fraction"] = json::Value(choice.zero_fraction);
      series.push_back(json::Value(std::move(entry)));
    }
    out["series"] = json::Value(std::move(series));
  } else {
    out["series"] = json::Value();
  }
  return json::Value(std::move(out));
}

}  // namespace vantrel::forecasting

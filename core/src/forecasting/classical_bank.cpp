#include "vantrel/forecasting/classical_bank.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "forecasting/local/algorithms/total_order.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/core/interrupt.hpp"
#include "vantrel/forecasting/local/forecasters/arima_forecasters.hpp"
#include "vantrel/forecasting/local/forecasters/baseline_forecasters.hpp"
#include "vantrel/forecasting/local/forecasters/ets_forecasters.hpp"
#include "vantrel/forecasting/local/forecasters/kalman_forecasters.hpp"
#include "vantrel/forecasting/local/forecasters/theta_forecasters.hpp"
#include "vantrel/forecasting/metrics.hpp"

namespace vantrel::forecasting {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::optional<std::uint64_t> checked_multiply(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

// 2s + 1, or nothing when it overflows.
std::optional<std::uint64_t> twice_plus_one(std::uint64_t s) {
  const std::optional<std::uint64_t> twice = checked_multiply(s, 2);
  if (!twice || *twice == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return *twice + 1;
}

// The bank's window: configured, or derived from the shortest series.
std::uint64_t validation_window_for(std::optional<std::uint64_t> configured, std::uint64_t shortest) {
  if (configured) {
    if (shortest <= *configured) {
      core::throw_invalid_input("classical expert validation_window must be smaller than every series history; "
                                "minimum history is " + std::to_string(shortest) + ", got " + std::to_string(*configured));
    }
    return *configured;
  }
  if (shortest < 2) core::throw_invalid_input("classical expert bank requires at least two rows per series for a real holdout");
  return shortest <= 4 ? 1 : std::min<std::uint64_t>(shortest / 5, 8);
}

struct Holdout {
  ForecastFrame training;
  // Per series (id order): its id and the actual values of its held-back rows, oldest first.
  std::vector<std::pair<std::string, std::vector<double>>> validation;
  std::uint64_t shortest_training = 0;
};

Holdout split_holdout(const ForecastFrame& frame, std::uint64_t window) {
  Holdout holdout;
  std::vector<ForecastRow> training_rows;
  training_rows.reserve(frame.rows().size());
  holdout.shortest_training = std::numeric_limits<std::uint64_t>::max();
  for (const SeriesRange& range : frame.series()) {
    const std::span<const ForecastRow> rows = frame.series_rows(range);
    const std::size_t cut = rows.size() - window;
    training_rows.insert(training_rows.end(), rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(cut));
    std::vector<double> actuals;
    actuals.reserve(window);
    for (std::size_t i = cut; i < rows.size(); ++i) actuals.push_back(rows[i].target);
    holdout.validation.emplace_back(frame.series_id(range), std::move(actuals));
    holdout.shortest_training = std::min<std::uint64_t>(holdout.shortest_training, cut);
  }
  holdout.training = forecast_frame_new(std::move(training_rows), frame.frequency(), frame.metadata());
  return holdout;
}

// Scores one expert; nothing when its forecast misses a validation row.
std::optional<ClassicalExpertScore> score_expert(const ClassicalExpert& expert, const Holdout& holdout,
                                                 std::uint64_t window, const ValidationObjective& objective,
                                                 const std::optional<double>& mase_scale) {
  ForecastingModelPtr model = build_classical_expert(expert);
  model->fit(holdout.training);
  const ForecastResult forecast = model->predict(window);
  // The first forecast of each (series, horizon).
  std::map<std::pair<std::string_view, std::uint64_t>, double> first;
  for (const ForecastPrediction& p : forecast.predictions()) first.emplace(std::make_pair(std::string_view(p.series_id), p.horizon), p.mean);

  double squared = 0.0, absolute = 0.0, smape_sum = 0.0;
  std::uint64_t rows = 0, smape_rows = 0;
  for (const auto& [series_id, actuals] : holdout.validation) {
    for (std::size_t i = 0; i < actuals.size(); ++i) {
      const auto found = first.find({series_id, static_cast<std::uint64_t>(i + 1)});
      if (found == first.end()) return std::nullopt;
      const double f = found->second;
      const double e = f - actuals[i];
      squared += e * e;
      absolute += std::abs(e);
      const double denominator = std::abs(f) + std::abs(actuals[i]);
      if (denominator > 0.0) {
        smape_sum += 2.0 * std::abs(e) / denominator;
        ++smape_rows;
      }
      ++rows;
    }
  }
  const double n = static_cast<double>(rows);
  ClassicalExpertScore score{expert, squared / n, squared / n, rows};
  if (objective.kind == ValidationObjective::Kind::SmapeMaseAverage) {
    if (!mase_scale) return std::nullopt;
    const double smape = smape_rows == 0 ? 0.0 : smape_sum / static_cast<double>(smape_rows);
    const double mae = absolute / n;
    score.validation_loss = 0.5 * (smape + mae / std::max(*mase_scale, 1e-12));
  }
  return score;
}

// The pooled MASE scale of the training targets, or nothing when it cannot be computed (every
// expert is then dropped).
std::optional<double> training_mase_scale(const ForecastFrame& training, std::uint64_t seasonality) {
  std::vector<std::vector<double>> targets;
  for (const SeriesRange& range : training.series()) {
    std::vector<double> values;
    for (const ForecastRow& row : training.series_rows(range)) values.push_back(row.target);
    targets.push_back(std::move(values));
  }
  try {
    return m_competition_mase_scale(targets, seasonality);
  } catch (const core::ModelError&) {
    return std::nullopt;
  }
}

}  // namespace

std::string_view classical_expert_kind(const ClassicalExpert& expert) {
  return std::visit(Overloaded{
                        [](const NaiveExpert&) { return std::string_view("naive"); },
                        [](const SeasonalNaiveExpert&) { return std::string_view("seasonal_naive"); },
                        [](const WindowAverageExpert&) { return std::string_view("window_average"); },
                        [](const SeasonalWindowAverageExpert&) { return std::string_view("seasonal_window_average"); },
                        [](const ThetaExpert&) { return std::string_view("theta"); },
                        [](const OptimizedThetaExpert&) { return std::string_view("optimized_theta"); },
                        [](const EtsExpert&) { return std::string_view("ets"); },
                        [](const SeasonalEtsExpert&) { return std::string_view("seasonal_ets"); },
                        [](const AutoEtsExpert&) { return std::string_view("auto_ets"); },
                        [](const AutoArimaExpert&) { return std::string_view("auto_arima"); },
                        [](const LocalLevelKalmanExpert&) { return std::string_view("local_level_kalman"); },
                        [](const KalmanExpert&) { return std::string_view("kalman"); },
                        [](const AutoLocalLevelKalmanExpert&) { return std::string_view("auto_local_level_kalman"); },
                        [](const AutoKalmanExpert&) { return std::string_view("auto_kalman"); },
                    },
                    expert);
}

std::optional<std::uint64_t> required_training_rows(const ClassicalExpert& expert) {
  using R = std::optional<std::uint64_t>;
  return std::visit(Overloaded{
                        [](const NaiveExpert&) -> R { return 1; },
                        [](const SeasonalNaiveExpert& e) -> R { return e.season_length; },
                        [](const WindowAverageExpert& e) -> R { return e.window_size; },
                        [](const SeasonalWindowAverageExpert& e) -> R {
                          return checked_multiply(e.season_length, e.window_count);
                        },
                        [](const ThetaExpert&) -> R { return 2; },
                        [](const OptimizedThetaExpert& e) -> R {
                          return e.season_length ? twice_plus_one(*e.season_length) : R(3);
                        },
                        [](const EtsExpert&) -> R { return 2; },
                        [](const SeasonalEtsExpert& e) -> R { return checked_multiply(e.season_length, 2); },
                        [](const AutoEtsExpert& e) -> R { return twice_plus_one(e.season_length); },
                        [](const AutoArimaExpert&) -> R { return 1; },
                        [](const LocalLevelKalmanExpert&) -> R { return 1; },
                        [](const KalmanExpert&) -> R { return 2; },
                        [](const AutoLocalLevelKalmanExpert&) -> R { return 2; },
                        [](const AutoKalmanExpert&) -> R { return 3; },
                    },
                    expert);
}

std::uint64_t expert_tie_rank(const ClassicalExpert& expert) {
  return std::visit(Overloaded{
                        [](const NaiveExpert&) -> std::uint64_t { return 0; },
                        [](const SeasonalNaiveExpert&) -> std::uint64_t { return 1; },
                        [](const WindowAverageExpert&) -> std::uint64_t { return 2; },
                        [](const SeasonalWindowAverageExpert&) -> std::uint64_t { return 3; },
                        [](const ThetaExpert&) -> std::uint64_t { return 4; },
                        [](const OptimizedThetaExpert&) -> std::uint64_t { return 6; },
                        [](const EtsExpert&) -> std::uint64_t { return 7; },
                        [](const SeasonalEtsExpert&) -> std::uint64_t { return 8; },
                        [](const AutoEtsExpert&) -> std::uint64_t { return 5; },
                        [](const AutoArimaExpert&) -> std::uint64_t { return 9; },
                        [](const LocalLevelKalmanExpert&) -> std::uint64_t { return 10; },
                        [](const KalmanExpert&) -> std::uint64_t { return 11; },
                        [](const AutoLocalLevelKalmanExpert&) -> std::uint64_t { return 12; },
                        [](const AutoKalmanExpert&) -> std::uint64_t { return 13; },
                    },
                    expert);
}

ForecastingModelPtr build_classical_expert(const ClassicalExpert& expert) {
  return std::visit(
      Overloaded{
          [](const NaiveExpert&) -> ForecastingModelPtr { return std::make_unique<NaiveForecaster>(); },
          [](const SeasonalNaiveExpert& e) -> ForecastingModelPtr {
            return std::make_unique<SeasonalNaiveForecaster>(e.season_length);
          },
          [](const WindowAverageExpert& e) -> ForecastingModelPtr {
            return std::make_unique<WindowAverageForecaster>(e.window_size);
          },
          [](const SeasonalWindowAverageExpert& e) -> ForecastingModelPtr {
            return std::make_unique<SeasonalWindowAverageForecaster>(e.season_length, e.window_count);
          },
          [](const ThetaExpert& e) -> ForecastingModelPtr {
            return std::make_unique<ThetaForecaster>(std::nullopt, e.theta, e.alpha);
          },
          [](const OptimizedThetaExpert& e) -> ForecastingModelPtr {
            std::optional<ThetaSeasonality> seasonality;
            if (e.season_length) seasonality = new_theta_seasonality(*e.season_length, ThetaSeasonalMode::Additive);
            return std::make_unique<OptimizedThetaForecaster>(OptimizedThetaForecaster::default_theta_grid(),
                                                              OptimizedThetaForecaster::default_alpha_grid(), seasonality);
          },
          [](const EtsExpert& e) -> ForecastingModelPtr {
            return std::make_unique<ETSForecaster>(e.alpha, e.beta, std::nullopt, std::nullopt);
          },
          [](const SeasonalEtsExpert& e) -> ForecastingModelPtr {
            return std::make_unique<ETSForecaster>(e.alpha, e.beta, e.gamma, e.season_length);
          },
          [](const AutoEtsExpert& e) -> ForecastingModelPtr {
            return std::make_unique<AutoEtsForecaster>(AutoEtsForecaster::with_defaults(e.season_length));
          },
          [](const AutoArimaExpert& e) -> ForecastingModelPtr {
            return std::make_unique<AutoARIMAForecaster>(e.max_p, e.max_d, 2);
          },
          [](const LocalLevelKalmanExpert&) -> ForecastingModelPtr {
            return std::make_unique<LocalLevelKalmanForecaster>(LocalLevelKalmanVariances{0.05, 1.0});
          },
          [](const KalmanExpert&) -> ForecastingModelPtr {
            return std::make_unique<KalmanForecaster>(KalmanVariances{0.05, 0.005, 1.0});
          },
          [](const AutoLocalLevelKalmanExpert&) -> ForecastingModelPtr {
            return std::make_unique<AutoLocalLevelKalmanForecaster>(AutoLocalLevelKalmanForecaster::with_defaults());
          },
          [](const AutoKalmanExpert&) -> ForecastingModelPtr {
            return std::make_unique<AutoKalmanForecaster>(AutoKalmanForecaster::with_defaults());
          },
      },
      expert);
}

json::Value classical_expert_to_json(const ClassicalExpert& expert) {
  json::Object out;
  out["model"] = json::Value(classical_expert_kind(expert));
  std::visit(Overloaded{
                 [](const NaiveExpert&) {},
                 [&](const SeasonalNaiveExpert& e) { out["season_length"] = json::Value(e.season_length); },
                 [&](const WindowAverageExpert& e) { out["window_size"] = json::Value(e.window_size); },
                 [&](const SeasonalWindowAverageExpert& e) {
                   out["season_length"] = json::Value(e.season_length);
                   out["window_count"] = json::Value(e.window_count);
                 },
                 [&](const ThetaExpert& e) {
                   out["theta"] = json::Value(e.theta);
                   out["alpha"] = json::Value(e.alpha);
                 },
                 [&](const OptimizedThetaExpert& e) {
                   out["season_length"] = e.season_length ? json::Value(*e.season_length) : json::Value();
                 },
                 [&](const EtsExpert& e) {
                   out["alpha"] = json::Value(e.alpha);
                   out["beta"] = json::Value(e.beta);
                 },
                 [&](const SeasonalEtsExpert& e) {
                   out["alpha"] = json::Value(e.alpha);
                   out["beta"] = json::Value(e.beta);
                   out["gamma"] = json::Value(e.gamma);
                   out["season_length"] = json::Value(e.season_length);
                 },
                 [&](const AutoEtsExpert& e) { out["season_length"] = json::Value(e.season_length); },
                 [&](const AutoArimaExpert& e) {
                   out["max_p"] = json::Value(e.max_p);
                   out["max_d"] = json::Value(e.max_d);
                 },
                 [](const LocalLevelKalmanExpert&) {},
                 [](const KalmanExpert&) {},
                 [](const AutoLocalLevelKalmanExpert&) {},
                 [](const AutoKalmanExpert&) {},
             },
             expert);
  return json::Value(std::move(out));
}

std::vector<ClassicalExpert> default_classical_experts(std::uint64_t season_length) {
  std::vector<ClassicalExpert> experts = {
      NaiveExpert{},
      WindowAverageExpert{3},
      WindowAverageExpert{7},
      ThetaExpert{2.0, 0.2},
      ThetaExpert{2.0, 0.5},
      OptimizedThetaExpert{std::nullopt},
      EtsExpert{0.3, 0.1},
      EtsExpert{0.5, 0.1},
      AutoArimaExpert{2, 1},
      LocalLevelKalmanExpert{},
      KalmanExpert{},
      AutoLocalLevelKalmanExpert{},
      AutoKalmanExpert{},
  };
  if (season_length > 1) {
    const std::uint64_t s = season_length;
    experts.push_back(SeasonalNaiveExpert{s});
    experts.push_back(SeasonalWindowAverageExpert{s, 3});
    experts.push_back(OptimizedThetaExpert{s});
    experts.push_back(SeasonalEtsExpert{0.3, 0.1, 0.1, s});
    experts.push_back(SeasonalEtsExpert{0.5, 0.1, 0.1, s});
    experts.push_back(SeasonalEtsExpert{0.5, 0.1, 0.3, s});
    experts.push_back(AutoEtsExpert{s});
  }
  return experts;
}

std::string_view validation_objective_text(const ValidationObjective& objective) {
  return objective.kind == ValidationObjective::Kind::MeanSquaredError ? "mean_squared_error" : "smape_mase_average";
}

json::Value classical_expert_score_to_json(const ClassicalExpertScore& score) {
  json::Object out;
  out["expert"] = classical_expert_to_json(score.expert);
  out["mse"] = json::Value(score.mse);
  out["validation_loss"] = json::Value(score.validation_loss);
  out["validation_rows"] = json::Value(score.validation_rows);
  return json::Value(std::move(out));
}

ClassicalExpertBank::ClassicalExpertBank(std::vector<ClassicalExpert> experts,
                                         std::optional<std::uint64_t> validation_window, ValidationObjective objective)
    : experts_(std::move(experts)), validation_window_(validation_window), objective_(objective) {
  if (validation_window_ && *validation_window_ == 0) {
    core::throw_invalid_input("validation_window must be positive when provided");
  }
}

void ClassicalExpertBank::fit(const ForecastFrame& frame) {
  if (frame.series().empty()) core::throw_invalid_input("classical expert bank requires at least one series");
  std::uint64_t shortest = std::numeric_limits<std::uint64_t>::max();
  for (const SeriesRange& range : frame.series()) shortest = std::min<std::uint64_t>(shortest, range.size());
  const std::uint64_t window = validation_window_for(validation_window_, shortest);
  const Holdout holdout = split_holdout(frame, window);

  std::optional<double> mase_scale;
  if (objective_.kind == ValidationObjective::Kind::SmapeMaseAverage) {
    mase_scale = training_mase_scale(holdout.training, objective_.seasonality);
  }
  std::vector<ClassicalExpertScore> scores;
  for (const ClassicalExpert& expert : experts_) {
    core::interruption_point();
    const std::optional<std::uint64_t> required = required_training_rows(expert);
    if (!required || holdout.shortest_training < *required) continue;
    try {
      if (std::optional<ClassicalExpertScore> score = score_expert(expert, holdout, window, objective_, mase_scale)) {
        scores.push_back(std::move(*score));
      }
    } catch (const core::ModelError&) {
      // An expert that cannot fit or forecast this history takes no part.
    }
  }
  if (scores.empty()) core::throw_invalid_input("no classical expert has enough training history for an honest validation score");
  std::stable_sort(scores.begin(), scores.end(), [](const ClassicalExpertScore& a, const ClassicalExpertScore& b) {
    const int order = detail::total_order_compare(a.validation_loss, b.validation_loss);
    if (order != 0) return order < 0;
    const std::uint64_t ra = expert_tie_rank(a.expert), rb = expert_tie_rank(b.expert);
    if (ra != rb) return ra < rb;
    return classical_expert_kind(a.expert) < classical_expert_kind(b.expert);
  });

  for (const ClassicalExpertScore& score : scores) {
    core::interruption_point();
    ForecastingModelPtr model;
    try {
      model = build_classical_expert(score.expert);
      model->fit(frame);
    } catch (const core::ModelError&) {
      continue;
    }
    ClassicalExpert selected = score.expert;
    fitted_ = ClassicalExpertBankFit{std::move(selected), std::move(scores), std::move(model)};
    return;
  }
  core::throw_invalid_input("no classical expert could be refit on the complete frame");
}

ForecastResult ClassicalExpertBank::predict(std::uint64_t horizon) const {
  if (horizon == 0) core::throw_invalid_input("forecast horizon must be positive");
  if (!fitted_) core::throw_invalid_input("forecaster must be fitted before predict");
  std::vector<ForecastPrediction> predictions = fitted_->model->predict(horizon).take_predictions();
  for (ForecastPrediction& p : predictions) p.model = "classical_expert_bank";
  return forecast_result_from_predictions(std::move(predictions));
}

json::Value ClassicalExpertBank::metadata_json() const {
  json::Array experts;
  for (const ClassicalExpert& expert : experts_) experts.push_back(classical_expert_to_json(expert));
  json::Array scores;
  if (fitted_) {
    for (const ClassicalExpertScore& score : fitted_->validation_scores) scores.push_back(classical_expert_score_to_json(score));
  }
  json::Object out;
  out["model"] = json::Value("classical_expert_bank");
  out["validation_window"] = validation_window_ ? json::Value(*validation_window_) : json::Value();
  out["validation_objective"] = json::Value(validation_objective_text(objective_));
  out["experts"] = json::Value(std::move(experts));
  out["selected_expert"] = fitted_ ? classical_expert_to_json(fitted_->selected_expert) : json::Value();
  out["validation_scores"] = json::Value(std::move(scores));
  return json::Value(std::move(out));
}

}  // namespace vantrel::forecasting

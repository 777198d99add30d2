#pragma once

// The classical expert bank: of a list of classical local forecasters ("experts"), the one that
// forecasts a held-back window best, pooled over every series, refitted on the whole frame and used
// for every series. Model identifier "classical_expert_bank". Failures throw core::ModelError
// (invalid input).

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "vantrel/forecasting/model.hpp"
#include "vantrel/forecasting/result.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/json/value.hpp"

namespace vantrel::forecasting {

// The fourteen expert kinds and their parameters.
struct NaiveExpert {
  friend bool operator==(const NaiveExpert&, const NaiveExpert&) = default;
};
struct SeasonalNaiveExpert {
  std::uint64_t season_length = 1;
  friend bool operator==(const SeasonalNaiveExpert&, const SeasonalNaiveExpert&) = default;
};
struct WindowAverageExpert {
  std::uint64_t window_size = 1;
  friend bool operator==(const WindowAverageExpert&, const WindowAverageExpert&) = default;
};
struct SeasonalWindowAverageExpert {
  std::uint64_t season_length = 1;
  std::uint64_t window_count = 1;
  friend bool operator==(const SeasonalWindowAverageExpert&, const SeasonalWindowAverageExpert&) = default;
};
struct ThetaExpert {
  double theta = 2.0;
  double alpha = 0.2;
  friend bool operator==(const ThetaExpert&, const ThetaExpert&) = default;
};
struct OptimizedThetaExpert {
  std::optional<std::uint64_t> season_length;  // additive seasonality of that length when present
  friend bool operator==(const OptimizedThetaExpert&, const OptimizedThetaExpert&) = default;
};
struct EtsExpert {
  double alpha = 0.3;
  double beta = 0.1;
  friend bool operator==(const EtsExpert&, const EtsExpert&) = default;
};
struct SeasonalEtsExpert {
  double alpha = 0.3;
  double beta = 0.1;
  double gamma = 0.1;
  std::uint64_t season_length = 2;
  friend bool operator==(const SeasonalEtsExpert&, const SeasonalEtsExpert&) = default;
};
struct AutoEtsExpert {
  std::uint64_t season_length = 2;
  friend bool operator==(const AutoEtsExpert&, const AutoEtsExpert&) = default;
};
struct AutoArimaExpert {
  std::uint64_t max_p = 2;
  std::uint64_t max_d = 1;
  friend bool operator==(const AutoArimaExpert&, const AutoArimaExpert&) = default;
};
struct LocalLevelKalmanExpert {
  friend bool operator==(const LocalLevelKalmanExpert&, const LocalLevelKalmanExpert&) = default;
};
struct KalmanExpert {
  friend bool operator==(const KalmanExpert&, const KalmanExpert&) = default;
};
struct AutoLocalLevelKalmanExpert {
  friend bool operator==(const AutoLocalLevelKalmanExpert&, const AutoLocalLevelKalmanExpert&) = default;
};
struct AutoKalmanExpert {
  friend bool operator==(const AutoKalmanExpert&, const AutoKalmanExpert&) = default;
};

using ClassicalExpert =
    std::variant<NaiveExpert, SeasonalNaiveExpert, WindowAverageExpert, SeasonalWindowAverageExpert, ThetaExpert,
                 OptimizedThetaExpert, EtsExpert, SeasonalEtsExpert, AutoEtsExpert, AutoArimaExpert,
                 LocalLevelKalmanExpert, KalmanExpert, AutoLocalLevelKalmanExpert, AutoKalmanExpert>;

// "naive", "seasonal_naive", ..., "auto_kalman".
std::string_view classical_expert_kind(const ClassicalExpert& expert);
// Training rows per series a fit needs; nothing when that count overflows (never eligible).
std::optional<std::uint64_t> required_training_rows(const ClassicalExpert& expert);
// The rank that breaks equal validation losses.
std::uint64_t expert_tie_rank(const ClassicalExpert& expert);
// A new, unfitted forecaster; fails with its constructor's checks.
ForecastingModelPtr build_classical_expert(const ClassicalExpert& expert);
// {"model": kind, then the parameters}; an absent season length of optimized Theta is null.
json::Value classical_expert_to_json(const ClassicalExpert& expert);

// The thirteen non-seasonal experts, and seven seasonal ones when season_length > 1.
std::vector<ClassicalExpert> default_classical_experts(std::uint64_t season_length);

struct ValidationObjective {
  enum class Kind : std::uint8_t { MeanSquaredError, SmapeMaseAverage };
  Kind kind = Kind::MeanSquaredError;
  std::uint64_t seasonality = 1;  // of the MASE scale, at least 1

  static ValidationObjective mean_squared_error() { return {}; }
  static ValidationObjective smape_mase_average(std::uint64_t seasonality) { return {Kind::SmapeMaseAverage, seasonality}; }
};

// "mean_squared_error" or "smape_mase_average".
std::string_view validation_objective_text(const ValidationObjective& objective);

struct ClassicalExpertScore {
  ClassicalExpert expert;
  double mse = 0.0;
  double validation_loss = 0.0;  // the objective's loss; the mse under "mean_squared_error"
  std::uint64_t validation_rows = 0;
};

// {"expert", "mse", "validation_loss", "validation_rows"}.
json::Value classical_expert_score_to_json(const ClassicalExpertScore& score);

struct ClassicalExpertBankFit {
  ClassicalExpert selected_expert;
  std::vector<ClassicalExpertScore> validation_scores;  // rank order
  ForecastingModelPtr model;                            // fitted on the complete frame
};

class ClassicalExpertBank {
 public:
  // "validation_window must be positive when provided".
  ClassicalExpertBank(std::vector<ClassicalExpert> experts, std::optional<std::uint64_t> validation_window,
                      ValidationObjective objective);

  // Holds back the last w rows of every series, scores every expert with enough history on them
  // (failing experts are dropped), ranks the scores and refits the best one that refits. The fitted
  // state is replaced only when every step succeeds. "classical expert bank requires at least one
  // series", "classical expert validation_window must be smaller than every series history; minimum
  // history is {}, got {}", "classical expert bank requires at least two rows per series for a real
  // holdout", "no classical expert has enough training history for an honest validation score", "no
  // classical expert could be refit on the complete frame".
  void fit(const ForecastFrame& frame);

  // "forecast horizon must be positive", "forecaster must be fitted before predict"; the selected
  // expert's predictions relabelled "classical_expert_bank" (no intervals or details).
  ForecastResult predict(std::uint64_t horizon) const;

  json::Value metadata_json() const;

  const std::vector<ClassicalExpert>& experts() const noexcept { return experts_; }
  std::optional<std::uint64_t> validation_window() const noexcept { return validation_window_; }
  const ValidationObjective& objective() const noexcept { return objective_; }
  const std::optional<ClassicalExpertBankFit>& fitted() const noexcept { return fitted_; }

 private:
  std::vector<ClassicalExpert> experts_;
  std::optional<std::uint64_t> validation_window_;
  ValidationObjective objective_;
  std::optional<ClassicalExpertBankFit> fitted_;
};

}  // namespace vantrel::forecasting

#pragma once

// The one computation of a lag feature row, shared by the training rows, the rows that follow a
// history and the recursive forecasts, and the per-series target state those paths keep.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "vantrel/forecasting/lag_features/config.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/forecasting/timestamp.hpp"

namespace vantrel::forecasting::detail {

// The civil fields of a date that the calendar columns read.
struct CalendarDate {
  unsigned weekday = 0;  // days since Monday
  unsigned month = 1;
  unsigned day = 1;
  unsigned day_of_year = 1;
  unsigned last_day_of_month = 31;
};
CalendarDate calendar_date_of(ForecastTimestamp timestamp);
double calendar_value(CalendarFeature feature, const CalendarDate& date, std::uint64_t elapsed_index);

// The targets a row is computed from: y_0 .. y_{n-1}. Training rows read window means from running
// sums S_0 .. S_n; without them the windows are summed directly. `ewm[j * ewm_stride]` is E_n of the
// recipe's j-th percent (read only when n >= 1).
struct TargetWindow {
  const double* y = nullptr;
  std::size_t n = 0;
  const double* prefix_sums = nullptr;
  const double* ewm = nullptr;
  std::size_t ewm_stride = 1;
};

// Where a row reads its covariates: `primary`, and a name it lacks from `fallback` when there is one.
struct CovariateSource {
  const Covariates* primary = nullptr;
  const Covariates* fallback = nullptr;
};

// Writes the row of the step after `targets` into out[0 .. builder.width()). Returns false, with
// later groups not evaluated, at the first column whose history requirement fails; throws the
// group's message for a non-finite checked value.
bool write_lag_feature_row(const LagFeatureBuilder& builder, std::string_view series_id, const TargetWindow& targets,
                           ForecastTimestamp timestamp, std::uint64_t elapsed_index, const CovariateSource& covariates,
                           double* out);

// One update of an exponentially weighted mean: the two products rounded apart, then added.
inline double ewm_update(double previous, double value, double alpha) {
  const double keep = previous * (1.0 - alpha);
  const double take = value * alpha;
  return keep + take;
}
inline double ewm_alpha(std::uint8_t percent) { return static_cast<double>(percent) / 100.0; }

// The targets of one series as a recursion extends them: observed values, then forecasts appended
// one by one, with every weighted mean kept current by the same recurrence a recomputation from
// the first target would run (so the same bits), and the feature row of the next step on demand.
class GrowingTargets {
 public:
  explicit GrowingTargets(const LagFeatureConfig& config);

  // Starts from y_0 .. y_{n-1}; the weighted means are run from the first value.
  void assign(std::span<const double> targets);
  // Starts from the first `n` of `targets` with E_n of percent j read at ewm[j * ewm_stride].
  void assign_prefix(std::span<const double> targets, std::size_t n, const double* ewm, std::size_t ewm_stride);
  void push(double value);

  std::size_t size() const noexcept { return y_.size(); }
  double back() const noexcept { return y_.back(); }
  double operator[](std::size_t k) const noexcept { return y_[k]; }
  TargetWindow window() const noexcept { return TargetWindow{y_.data(), y_.size(), nullptr, ewm_.data(), 1}; }

 private:
  std::vector<double> alphas_;
  std::vector<double> y_;
  std::vector<double> ewm_;
};

// The training rows of one series. Every position is evaluated, so a failing value is reported as
// the row builder reports it; the rows at positions >= first_kept, which must be complete, are
// written one after another into `out`. Returns the number written.
std::size_t write_series_training_rows(const LagFeatureBuilder& builder, std::string_view series_id,
                                       std::span<const ForecastRow> rows, std::size_t first_kept, double* out);

// Rows of a frame series seen from its origins: the row of the step after rows[0 .. n) at any
// `timestamp` (elapsed index n, covariates from row n - 1), as the direct and rectified models are
// trained and predicted on. Weighted means come from prefix arrays built once.
class SeriesOrigins {
 public:
  SeriesOrigins(const LagFeatureBuilder& builder, std::string_view series_id, std::span<const ForecastRow> rows);
  std::span<const double> targets() const noexcept { return y_; }
  std::span<const ForecastRow> rows() const noexcept { return rows_; }
  // E_n of percent j at ewm_at(n)[j * ewm_stride()].
  const double* ewm_at(std::size_t n) const noexcept { return ewm_.data() + n; }
  std::size_t ewm_stride() const noexcept { return y_.size() + 1; }
  // False when rows[0 .. n) are too short for the recipe.
  bool write(std::size_t n, ForecastTimestamp timestamp, double* out) const;

 private:
  const LagFeatureBuilder* builder_;
  std::string_view series_id_;
  std::span<const ForecastRow> rows_;
  std::vector<double> y_;
  std::vector<double> ewm_;  // percent j, prefix k at j * (y_.size() + 1) + k
};

}  // namespace vantrel::forecasting::detail

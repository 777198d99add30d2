#pragma once

// How the automatic local forecasters rank their scored candidates, and the point forecast path of
// a fitted exponential smoothing state. Ranked numbers are finite: scoring fails a fit before any
// ranking when a score is not.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantrel::forecasting {

struct ArimaCandidate {
  double validation_score = 0.0;  // mean squared error of the held-out forecasts
  std::uint64_t p = 0;
  std::uint64_t d = 0;
  std::uint64_t q = 0;
};

// Ascending score, then p, d and q ascending; the order in which candidates are refitted.
bool arima_candidate_precedes(const ArimaCandidate& a, const ArimaCandidate& b) noexcept;
void sort_arima_candidates(std::vector<ArimaCandidate>& candidates);

struct KalmanCandidate {
  double level_process_variance = 0.0;
  double trend_process_variance = 0.0;
  double observation_variance = 0.0;
  double mean_squared_error = 0.0;
  double mean_negative_log_likelihood = 0.0;
};

struct LocalLevelCandidate {
  double level_process_variance = 0.0;
  double observation_variance = 0.0;
  double mean_squared_error = 0.0;
  double mean_negative_log_likelihood = 0.0;
};

// Position by position, the first unequal position deciding: -1, 0 or 1. Keys are (mean negative
// log-likelihood, mean squared error, level variance[, trend variance], observation variance).
int compare_kalman_candidate_keys(std::span<const double> a, std::span<const double> b) noexcept;

// The index of the candidate with the smallest key, the earliest among equal keys. The list must not
// be empty (std::logic_error).
std::size_t select_min_kalman_candidate(std::span<const KalmanCandidate> candidates);
std::size_t select_min_local_level_candidate(std::span<const LocalLevelCandidate> candidates);

struct SmoothingState {
  double level = 0.0;
  double trend = 0.0;
  double damping = 1.0;           // phi
  std::vector<double> seasonal;   // empty: no seasonality
  std::size_t seasonal_offset = 0;
};

// phi^h by binary powering (the integer power of the formula), exact for the same inputs everywhere.
double smoothing_integer_power(double phi, std::uint64_t h) noexcept;

// Appends, for h = first_step..last_step, s(h) + (level + d(h) * trend), with d(h) = h when
// |phi - 1| <= 2^-52, else phi (1 - phi^h) / (1 - phi), and s(h) the seasonal value at
// (h + offset - 1) mod m (0 without seasonal values). An empty range appends nothing.
void exponential_smoothing_forecast_path(const SmoothingState& state, std::uint64_t first_step,
                                         std::uint64_t last_step, std::vector<double>& out);

}  // namespace vantrel::forecasting

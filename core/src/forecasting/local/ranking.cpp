#include "vantrel/forecasting/local/ranking.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace vantrel::forecasting {

namespace {

std::array<double, 5> key_of(const KalmanCandidate& c) {
  return {c.mean_negative_log_likelihood, c.mean_squared_error, c.level_process_variance, c.trend_process_variance,
          c.observation_variance};
}

std::array<double, 4> key_of(const LocalLevelCandidate& c) {
  return {c.mean_negative_log_likelihood, c.mean_squared_error, c.level_process_variance, c.observation_variance};
}

// Walks the candidates in grid order; a later one replaces the kept one only when strictly smaller.
template <class Candidate>
std::size_t select_min(std::span<const Candidate> candidates) {
  if (candidates.empty()) throw std::logic_error("no scored candidates to select from");
  std::size_t best = 0;
  auto best_key = key_of(candidates[0]);
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const auto key = key_of(candidates[i]);
    if (compare_kalman_candidate_keys(key, best_key) < 0) {
      best = i;
      best_key = key;
    }
  }
  return best;
}

}  // namespace

bool arima_candidate_precedes(const ArimaCandidate& a, const ArimaCandidate& b) noexcept {
  if (a.validation_score != b.validation_score) return a.validation_score < b.validation_score;
  if (a.p != b.p) return a.p < b.p;
  if (a.d != b.d) return a.d < b.d;
  return a.q < b.q;
}

void sort_arima_candidates(std::vector<ArimaCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(), arima_candidate_precedes);
}

int compare_kalman_candidate_keys(std::span<const double> a, std::span<const double> b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] < b[i]) return -1;
    if (b[i] < a[i]) return 1;
  }
  return a.size() < b.size() ? -1 : (b.size() < a.size() ? 1 : 0);
}

std::size_t select_min_kalman_candidate(std::span<const KalmanCandidate> candidates) { return select_min(candidates); }

std::size_t select_min_local_level_candidate(std::span<const LocalLevelCandidate> candidates) {
  return select_min(candidates);
}

double smoothing_integer_power(double phi, std::uint64_t h) noexcept {
  double result = 1.0;
  double base = phi;
  for (;;) {
    if (h & 1) result *= base;
    h >>= 1;
    if (h == 0) break;
    base *= base;
  }
  return result;
}

void exponential_smoothing_forecast_path(const SmoothingState& state, std::uint64_t first_step,
                                         std::uint64_t last_step, std::vector<double>& out) {
  if (first_step > last_step) return;
  constexpr double kUndamped = 2.220446049250313e-16;  // 2^-52
  const double phi = state.damping;
  const bool undamped = std::abs(phi - 1.0) <= kUndamped;
  const std::size_t m = state.seasonal.size();
  for (std::uint64_t h = first_step;; ++h) {
    const double damping = undamped ? static_cast<double>(h)
                                    : phi * (1.0 - smoothing_integer_power(phi, h)) / (1.0 - phi);
    const double seasonal = m == 0 ? 0.0 : state.seasonal[(h + state.seasonal_offset - 1) % m];
    out.push_back(seasonal + (state.level + damping * state.trend));
    if (h == last_step) break;
  }
}

}  // namespace vantrel::forecasting

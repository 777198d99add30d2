#pragma once

// Pieces the neural panel's fit, forecast and views share.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/neural/forecasting/neural_panel.hpp"

namespace vantrel::neural::detail {

// The trend of one series, looked up once: neural_panel_trend_value for every t without a lookup
// per call.
class SeriesTrend {
 public:
  SeriesTrend(const NeuralPanelRecord& record, std::string_view series_id);
  double at(std::uint64_t t) const;
  // The series' length L (0 without an entry).
  std::uint64_t length() const noexcept { return length_; }

 private:
  bool piecewise_ = true;
  std::vector<double> coefficients_;
  const std::vector<double>* changepoints_ = nullptr;
  std::uint64_t length_ = 0;
  double constant_ = 0.0;
};

// One series' feature weights by feature position, with each feature's sharing applied: g for Global,
// l for Local, g + l for Glocal (g from feature_weight_values or feature_weights, l from the series'
// local_feature_weight_values or local_feature_weights, 0 where none).
std::vector<double> effective_feature_weights(const NeuralPanelRecord& record, std::string_view series_id);

// a + b without wrapping.
inline std::uint64_t saturating_index(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

// The time index of step h (from 1) after a series of L rows: L - 1 + h (h - 1 without rows).
inline std::uint64_t step_index(std::uint64_t length, std::uint64_t h) {
  return length == 0 ? h - 1 : saturating_index(length - 1, h);
}

// The ar_net input of a series at forecast time: the last n_lags standardised tail values, each
// minus the trend at its row's index in the series (L - m + k for the k-th of the m values used).
std::vector<double> neural_panel_ar_input_row(const NeuralPanelRecord& record, const SeriesTrend& trend,
                                              const std::vector<double>& tail);

// The fitted record of a frame; the configuration is the record's own, kept as it is.
NeuralPanelRecord fit_neural_panel(const NeuralPanelConfig& config, const forecasting::ForecastFrame& frame);

[[noreturn]] void fail_invalid_input(std::string message);

}  // namespace vantrel::neural::detail

#pragma once

// The planted panels of the neural panel tests.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "forecasting/forecasting_support.hpp"
#include "vantrel/neural/forecasting/neural_panel_config.hpp"

namespace vantrel::neural::testing {

// Known parts of a planted series.
struct PlantedSeries {
  std::string id;
  double level = 0.0;
  double slope = 0.0;         // per day before the change
  double late_slope = 0.0;    // per day from the change on
  std::size_t change = 0;     // day of the slope change
  double weekly = 0.0;        // amplitude of sin(2 pi day / 7)
};

struct PlantedPanel {
  std::vector<PlantedSeries> series;
  std::size_t length = 0;
  double event_effect = 0.0;      // added on "promo" days
  double regressor_effect = 0.0;  // times the centred "price" covariate
  double ar = 0.0;                // AR(1) coefficient of the noise
  double noise = 0.0;             // amplitude of the uniform innovations
  double yearly = 0.0;            // amplitude of sin(2 pi day / 365.25)
};

inline double planted_trend(const PlantedSeries& s, std::size_t t) {
  const double before = static_cast<double>(std::min(t, s.change));
  const double after = t > s.change ? static_cast<double>(t - s.change) : 0.0;
  return s.level + s.slope * before + s.late_slope * after;
}

// Daily rows from 2024-01-01 with the covariates "event:promo:0" (0 or 1, every 17th day from the
// series' own offset) and "price" (a centred wave); the target sums the planted parts.
inline forecasting::ForecastFrame planted_frame(const PlantedPanel& panel, std::size_t length, std::uint64_t seed = 11) {
  std::vector<forecasting::ForecastRow> rows;
  std::uint64_t state = seed;
  for (std::size_t s = 0; s < panel.series.size(); ++s) {
    const PlantedSeries& series = panel.series[s];
    double noise = 0.0;
    for (std::size_t t = 0; t < length; ++t) {
      const double promo = (t + 3 * s) % 17 == 0 ? 1.0 : 0.0;
      const double price = std::sin(0.37 * static_cast<double>(t) + static_cast<double>(s));
      noise = panel.ar * noise + panel.noise * testing::noise(state);
      const double value = planted_trend(series, t) + series.weekly * std::sin(2.0 * M_PI * static_cast<double>(t) / 7.0) +
                           panel.yearly * std::sin(2.0 * M_PI * static_cast<double>(t) / 365.25) +
                           panel.event_effect * promo + panel.regressor_effect * price + noise;
      rows.push_back(forecasting::ForecastRow{series.id, testing::day(static_cast<std::int64_t>(t)), value,
                                              forecasting::Covariates{{"event:promo:0", promo}, {"price", price}}});
    }
  }
  return forecasting::forecast_frame_with_default_metadata(std::move(rows), forecasting::ForecastFrequency::Daily);
}

inline NeuralPanelConfig cpu_panel_config() {
  NeuralPanelConfig config;
  // As this machine resolves "cpu", so that documents read back to the same text.
  config.backend = neural_panel_backend("cpu");
  config.n_lags = 0;
  config.n_forecasts = 1;
  config.n_changepoints = 0;
  config.epochs = 5;
  return config;
}

}  // namespace vantrel::neural::testing

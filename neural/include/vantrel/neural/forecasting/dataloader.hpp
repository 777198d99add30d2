#pragma once

// The one-step training windows of the block forecasters: for every series of a frame and every
// position j from input_size on, the input_size targets before j and the target at j. Windows are
// views into one copy of each series' targets (not a copy per window), so their memory stays linear
// in the frame's rows whatever the window length.

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/forecasting/frequency.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/neural/forecasting/records.hpp"

namespace vantrel::neural {

struct ForecastWindow {
  std::string_view series_id;
  std::span<const double> inputs;  // input_size values, oldest first
  double target = 0.0;
};

class ForecastWindows {
 public:
  // One series of the frame: its targets are targets()[begin, end), its windows are numbered from
  // first_window on.
  struct Series {
    std::string id;
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t first_window = 0;
  };

  std::size_t input_size() const noexcept { return input_size_; }
  // Series after series in frame order, each series' windows in increasing j.
  std::size_t size() const noexcept { return window_count_; }
  ForecastWindow window(std::size_t index) const;

  std::span<const Series> series() const noexcept { return series_; }
  // Every series' targets, series after series in frame order (the frame's row order).
  std::span<const double> targets() const noexcept { return targets_; }
  // The last input_size raw targets of each series, oldest first.
  const std::map<std::string, std::vector<double>>& tails() const noexcept { return tails_; }
  forecasting::ForecastFrequency frequency() const noexcept { return frequency_; }

  // Every target (v - mean) / scale, in place; the tails keep the raw values.
  void standardize(const StandardScaler& scaler);

 private:
  friend ForecastWindows build_forecast_windows(const forecasting::ForecastFrame& frame, std::size_t input_size);

  std::size_t input_size_ = 0;
  std::size_t window_count_ = 0;
  std::vector<Series> series_;
  std::vector<double> targets_;
  std::map<std::string, std::vector<double>> tails_;
  forecasting::ForecastFrequency frequency_ = forecasting::ForecastFrequency::Daily;
};

// NeuralError (invalid argument): "input_size must be positive"; "series '{}' needs more than {}
// rows" for the first series (in frame order) of input_size rows or fewer. Targets are not examined:
// a missing (NaN) target travels into the windows.
ForecastWindows build_forecast_windows(const forecasting::ForecastFrame& frame, std::size_t input_size);

}  // namespace vantrel::neural

#pragma once

// The baseline forecasters: naive, seasonal naive, window average and seasonal window average. They
// estimate nothing: the fitted model is the training state itself, and every forecast is computed at
// predict time from the last observations of each series.

#include <cstdint>
#include <optional>
#include <string_view>

#include "vantrel/forecasting/local/fitted.hpp"
#include "vantrel/forecasting/model.hpp"
#include "vantrel/forecasting/result.hpp"
#include "vantrel/forecasting/schema.hpp"

namespace vantrel::forecasting {

// The last observed value of every series. Fits on the observed rows of any frame (missing targets
// dropped, irregular frames accepted); forecasts start after each series' last row in the frame.
class NaiveForecaster final : public CopyableForecastingModel<NaiveForecaster> {
 public:
  NaiveForecaster() = default;
  explicit NaiveForecaster(NaiveForecasterRecord record) : record_(std::move(record)) {}

  void fit(const ForecastFrame& frame) override;
  ForecastResult predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "naive"; }
  json::Value metadata_json() const override;

  // The saved form.
  const NaiveForecasterRecord& record() const { return record_; }

 private:
  NaiveForecasterRecord record_;
};

// The last complete season repeated.
class SeasonalNaiveForecaster final : public CopyableForecastingModel<SeasonalNaiveForecaster> {
 public:
  // "season_length must be positive".
  explicit SeasonalNaiveForecaster(std::uint64_t season_length);
  // A saved forecaster; its season length is checked as at construction.
  explicit SeasonalNaiveForecaster(SeasonalNaiveForecasterRecord record);

  void fit(const ForecastFrame& frame) override;
  ForecastResult predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "seasonal_naive"; }
  json::Value metadata_json() const override;

  std::uint64_t season_length() const { return record_.season_length; }
  const SeasonalNaiveForecasterRecord& record() const { return record_; }

 private:
  SeasonalNaiveForecasterRecord record_;
};

// The mean of each series' last `window_size` observed values.
class WindowAverageForecaster final : public CopyableForecastingModel<WindowAverageForecaster> {
 public:
  // "window_size must be positive".
  explicit WindowAverageForecaster(std::uint64_t window_size);

  void fit(const ForecastFrame& frame) override;
  ForecastResult predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "window_average"; }
  json::Value metadata_json() const override;

  std::uint64_t window_size() const { return window_size_; }
  const std::optional<FittedLocalState>& fitted() const { return fitted_; }

 private:
  std::uint64_t window_size_;
  std::optional<FittedLocalState> fitted_;
};

// The mean over the last `window_count` seasons of the value at the step's position in the season.
class SeasonalWindowAverageForecaster final : public CopyableForecastingModel<SeasonalWindowAverageForecaster> {
 public:
  // "season_length must be positive", then "seasonal window_count must be positive".
  SeasonalWindowAverageForecaster(std::uint64_t season_length, std::uint64_t window_count);

  void fit(const ForecastFrame& frame) override;
  ForecastResult predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "seasonal_window_average"; }
  json::Value metadata_json() const override;

  std::uint64_t season_length() const { return season_length_; }
  std::uint64_t window_count() const { return window_count_; }
  const std::optional<FittedLocalState>& fitted() const { return fitted_; }

 private:
  std::uint64_t season_length_;
  std::uint64_t window_count_;
  std::optional<FittedLocalState> fitted_;
};

}  // namespace vantrel::forecasting

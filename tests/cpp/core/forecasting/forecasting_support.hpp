#pragma once

// Small builders shared by the forecasting tests.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/forecasting/frequency.hpp"
#include "vantrel/forecasting/model.hpp"
#include "vantrel/forecasting/result.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/forecasting/timestamp.hpp"

namespace vantrel::forecasting::testing {

using core::testing::invalid_input_message;
using core::testing::kInf;
using core::testing::kNaN;

// A timestamp from caller text (any form parse_forecast_timestamp reads).
inline ForecastTimestamp ts(std::string_view text) { return parse_forecast_timestamp(text); }

inline std::string text_of(ForecastTimestamp t) { return format_forecast_timestamp(t); }

// Midnight `offset` days after 2024-01-01.
inline ForecastTimestamp day(int offset) {
  return ForecastTimestamp{ts("2024-01-01").seconds + static_cast<std::int64_t>(offset) * 86400, 0};
}

// The means of one series' predictions, in horizon order.
inline std::vector<double> means_of(const ForecastResult& result, std::string_view series_id) {
  std::vector<double> out;
  for (const ForecastPrediction& p : result.predictions()) {
    if (p.series_id == series_id) out.push_back(p.mean);
  }
  return out;
}

// One full turn in radians, as the seasonal terms are written.
inline constexpr double kTwoPi = 6.283185307179586;

inline ForecastRow row(std::string series_id, std::string_view timestamp, double target, Covariates covariates = {}) {
  return ForecastRow{std::move(series_id), ts(timestamp), target, std::move(covariates)};
}

// A daily frame of the given series, each with `length` rows from 2024-01-01 and targets
// base + step index (base = 10 * position of the series in the list).
inline ForecastFrame daily_panel(const std::vector<std::string>& series, std::size_t length) {
  std::vector<ForecastRow> rows;
  for (std::size_t s = 0; s < series.size(); ++s) {
    for (std::size_t i = 0; i < length; ++i) {
      const ForecastTimestamp t{ts("2024-01-01").seconds + static_cast<std::int64_t>(i) * 86400, 0};
      rows.push_back(ForecastRow{series[s], t, 10.0 * static_cast<double>(s) + static_cast<double>(i), {}});
    }
  }
  return forecast_frame_with_default_metadata(std::move(rows), ForecastFrequency::Daily);
}

// The simplest forecaster: every series repeats its last target. `fail_on_train_rows` makes fits on
// frames of exactly that many rows fail, to exercise failure reporting.
class LastValueModel final : public CopyableForecastingModel<LastValueModel> {
 public:
  explicit LastValueModel(std::size_t fail_on_train_rows = 0) : fail_on_train_rows_(fail_on_train_rows) {}

  void fit(const ForecastFrame& frame) override {
    if (frame.rows().size() == fail_on_train_rows_) {
      core::throw_invalid_input("fit failed on " + std::to_string(frame.rows().size()) + " rows");
    }
    last_.clear();
    for (const SeriesRange& range : frame.series()) last_.push_back(frame.series_rows(range).back());
    frequency_ = frame.frequency();
  }
  ForecastResult predict(std::uint64_t horizon) const override {
    if (horizon == 0) core::throw_invalid_input("forecast horizon must be positive");
    if (last_.empty()) core::throw_invalid_input("forecaster must be fitted before predict");
    std::vector<ForecastPrediction> predictions;
    predictions.reserve(forecast_row_count(last_.size(), horizon));
    for (const ForecastRow& row : last_) {
      for (std::uint64_t h = 1; h <= horizon; ++h) {
        predictions.push_back(
            {row.series_id, advance_timestamp_by_frequency(row.timestamp, frequency_, h), h, "last_value", row.target});
      }
    }
    return forecast_result_from_predictions(std::move(predictions));
  }
  std::string_view name() const override { return "last_value"; }
  json::Value metadata_json() const override {
    return json::Value(json::Object{{"model", json::Value("last_value")},
                                    {"fitted_series", json::Value(static_cast<std::uint64_t>(last_.size()))}});
  }

 private:
  std::size_t fail_on_train_rows_;
  std::vector<ForecastRow> last_;
  ForecastFrequency frequency_ = ForecastFrequency::Daily;
};

}  // namespace vantrel::forecasting::testing

#pragma once

// The ARIMA forecaster (one order for every series, with a stability gate on the fitted polynomials)
// and the auto-ARIMA forecaster (one order chosen on a holdout for the whole frame, then the ARIMA
// forecaster of that order).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vantrel/forecasting/local/algorithms/arima.hpp"
#include "vantrel/forecasting/local/algorithms/auto_arima.hpp"
#include "vantrel/forecasting/local/fitted_series.hpp"
#include "vantrel/forecasting/local/local_forecaster.hpp"
#include "vantrel/forecasting/model.hpp"
#include "vantrel/forecasting/result.hpp"
#include "vantrel/forecasting/schema.hpp"

namespace vantrel::forecasting {

class ArimaForecaster final : public CopyableForecastingModel<ArimaForecaster> {
 public:
  // Fails with the messages of validate_arima_order.
  ArimaForecaster(std::uint64_t p, std::uint64_t d, std::uint64_t q);

  void fit(const ForecastFrame& frame) override;
  ForecastResult predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "arima"; }
  json::Value metadata_json() const override;

  // The shared predict: horizon first, then the fitted state; predictions labelled `model`.
  ForecastResult predict_as(std::uint64_t horizon, std::string_view model) const;

  ArimaOrder order() const { return order_; }
  const std::optional<FittedSeriesSet<FittedArimaSeries>>& fitted() const { return fitted_; }

 private:
  friend class AutoARIMAForecaster;
  void fit_panel(ForecastFrequency frequency, const LocalPanel& panel);

  ArimaOrder order_;
  std::optional<FittedSeriesSet<FittedArimaSeries>> fitted_;
};

class AutoARIMAForecaster final : public CopyableForecastingModel<AutoARIMAForecaster> {
 public:
  // "max_p must be <= 8 for auto_arima", then max_d (<= 2), then max_q (<= 8).
  AutoARIMAForecaster(std::uint64_t max_p, std::uint64_t max_d, std::uint64_t max_q);

  void fit(const ForecastFrame& frame) override;
  // The fitted state first, then the horizon.
  ForecastResult predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "auto_arima"; }
  json::Value metadata_json() const override;

  std::uint64_t max_p() const { return max_p_; }
  std::uint64_t max_d() const { return max_d_; }
  std::uint64_t max_q() const { return max_q_; }
  const std::optional<ArimaOrder>& selected_order() const { return selected_order_; }
  const std::vector<AutoArimaScore>& validation_scores() const { return validation_scores_; }
  const std::optional<ArimaForecaster>& fitted() const { return fitted_; }

 private:
  std::uint64_t max_p_;
  std::uint64_t max_d_;
  std::uint64_t max_q_;
  std::optional<ArimaOrder> selected_order_;
  std::vector<AutoArimaScore> validation_scores_;
  std::optional<ArimaForecaster> fitted_;
};

}  // namespace vantrel::forecasting

#pragma once

// Puts a direct or rectified recursive forecaster behind the forecaster interface with a fixed
// number of horizons: every fit trains that many, predict passes through.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "vantrel/forecasting/direct.hpp"
#include "vantrel/forecasting/model.hpp"
#include "vantrel/forecasting/rectified.hpp"
#include "vantrel/forecasting/result.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/json/value.hpp"

namespace vantrel::forecasting {

enum class FixedHorizonKind : std::uint8_t { Direct, RectifiedRecursive };

class FixedHorizonForecaster final : public CopyableForecastingModel<FixedHorizonForecaster> {
 public:
  using Inner = std::variant<VantrelDirectForecaster, RectifiedRecursiveForecaster>;

  // "forecast horizon must be positive" for a horizon of 0.
  FixedHorizonForecaster(Inner model, std::uint64_t fit_horizon, std::string name);

  // The frame checks under this adapter's name, then the wrapped fit with fit_horizon() horizons.
  void fit(const ForecastFrame& frame) override;
  // The wrapped forecaster's predict, unchanged.
  ForecastResult predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return name_; }
  // {"fit_horizon", "inner": the wrapped metadata, "model": name}.
  json::Value metadata_json() const override;

  FixedHorizonKind kind() const noexcept {
    return model_.index() == 0 ? FixedHorizonKind::Direct : FixedHorizonKind::RectifiedRecursive;
  }
  std::uint64_t fit_horizon() const noexcept { return fit_horizon_; }
  const Inner& model() const noexcept { return model_; }

 private:
  Inner model_;
  std::string name_;
  std::uint64_t fit_horizon_;
};

}  // namespace vantrel::forecasting

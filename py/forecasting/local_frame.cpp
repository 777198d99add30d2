#include "forecasting/local_frame.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <vantrel/core/utilities.hpp>
#include <vantrel/forecasting/local/algorithms/theta.hpp>

namespace vantrel::py::forecasting {

namespace engine = ::vantrel::forecasting;

std::optional<engine::ThetaSeasonality> resolve_theta_seasonality(std::optional<std::uint64_t> season_length,
                                                                  const std::optional<std::string>& seasonality) {
  if (!seasonality) return std::nullopt;
  if (!season_length) throw value_error_from_literal("season_length is required when seasonality is set");
  engine::ThetaSeasonalMode mode;
  if (*seasonality == "additive") {
    mode = engine::ThetaSeasonalMode::Additive;
  } else if (*seasonality == "multiplicative") {
    mode = engine::ThetaSeasonalMode::Multiplicative;
  } else {
    throw value_error_from_literal("seasonality must be 'additive' or 'multiplicative'");
  }
  return engine::new_theta_seasonality(*season_length, mode);
}

std::string normalize_option_name(std::string_view text) { return core::normalized_option_text(text); }

ForecastResultValue fit_then_predict(engine::ForecastingModel& model, const ForecastFrameValue& frame,
                                     std::uint64_t horizon) {
  return without_gil([&] {
    model.fit(frame);
    return model.predict(horizon);
  });
}

}  // namespace vantrel::py::forecasting

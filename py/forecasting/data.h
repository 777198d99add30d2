// The forecast frame and the forecast result as every forecasting class takes and gives them.
//
// The Python classes ForecastFrame and ForecastResult hold the engine's records themselves, so a
// forecaster's binding needs nothing of this family but these names:
//
//   void fit(NaiveState& self, const ForecastFrameValue& frame);   // a ForecastFrame argument,
//                                                                  // held shared for the call
//   ForecastResultValue predict(const NaiveState& self, std::uint64_t horizon);  // a new
//                                                                  // ForecastResult object
//
// An argument of another class is refused with TypeError "argument 'frame': ..." naming the
// parameter; the frame is valid, sorted and never changes (vantrel/forecasting/schema.hpp).
#pragma once

#include <span>

#include <vantrel/forecasting/result.hpp>
#include <vantrel/forecasting/schema.hpp>

namespace vantrel::py::forecasting {

using ForecastFrameValue = ::vantrel::forecasting::ForecastFrame;
using ForecastResultValue = ::vantrel::forecasting::ForecastResult;

// The level rule of the forecaster constructors: every prediction interval level (or quantile
// level) finite and strictly between 0 and 1, else ValueError "prediction interval levels must be
// finite values between 0 and 1"; an empty list passes.
void check_prediction_interval_levels(std::span<const double> levels);

}  // namespace vantrel::py::forecasting

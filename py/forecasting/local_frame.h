// What every local forecaster class shares: the native value is the engine's forecaster itself (or
// a value with the same three members), and `fit`, `predict` and `metadata_json` are the same thin
// entries over it:
//
//   const Class<engine::ThetaForecaster> theta_class =
//       local_forecaster_class(Class<engine::ThetaForecaster>("ThetaForecaster")
//                                  .constructor<&make_theta>({arg("theta") = 2.0, ...}));
//
// registers the constructor, then fit($self, frame), predict($self, horizon), metadata_json($self);
// extra methods follow with `.method<...>` on the returned class.
//
// - fit holds the object exclusively ("Already borrowed" while any call holds it), takes the frame
//   shared and runs the native fit with the interpreter lock released;
// - predict holds the object shared ("Already mutably borrowed" while a fit runs) and runs the
//   native predict with the lock released; the result is a new ForecastResult object;
// - metadata_json holds the object shared, keeps the lock and returns the native metadata as
//   compact JSON text with sorted keys.
//
// Native failures (core::ModelError) reach Python as ValueError "invalid input: {}"; the checks of
// a binding body raise ValueError with their own text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vantrel/forecasting/local/algorithms/theta.hpp>
#include <vantrel/forecasting/model.hpp>

#include "forecasting/conversions.h"
#include "forecasting/data.h"
#include "frame/frame.h"

namespace vantrel::py::forecasting {

template <class Model>
void local_fit(Model& self, const ForecastFrameValue& frame) {
  without_gil([&] { self.fit(frame); });
}

template <class Model>
ForecastResultValue local_predict(const Model& self, std::uint64_t horizon) {
  return without_gil([&] { return self.predict(horizon); });
}

template <class Model>
std::string local_metadata_json(const Model& self) {
  return compact_json(self.metadata_json());
}

// The class with its three shared methods registered after what `cls` already has.
template <class Model>
Class<Model> local_forecaster_class(Class<Model> cls) {
  cls.template method<&local_fit<Model>>("fit", {arg("frame")})
      .template method<&local_predict<Model>>("predict", {arg("horizon")})
      .template method<&local_metadata_json<Model>>("metadata_json");
  return cls;
}

// The constructors' rule for `prediction_interval_levels`: when given, each level finite and
// strictly between 0 and 1 (ValueError "prediction interval levels must be finite values between 0
// and 1"); absent passes. The levels are then dropped: no local forecaster class returns intervals.
inline void check_optional_interval_levels(const std::optional<std::vector<double>>& levels) {
  if (levels) check_prediction_interval_levels(*levels);
}

// The seasonal adjustment of the Theta classes: none without `seasonality` (the season length is
// then ignored); ValueError "season_length is required when seasonality is set" without a season
// length; exactly "additive" or "multiplicative" (no trimming, no case folding), whose season
// length must be above 1 ("invalid input: season_length must be greater than 1 for theta
// seasonality"); any other text ValueError "seasonality must be 'additive' or 'multiplicative'".
std::optional<vantrel::forecasting::ThetaSeasonality> resolve_theta_seasonality(
    std::optional<std::uint64_t> season_length, const std::optional<std::string>& seasonality);

// An option name as the constructors match it: leading and trailing Unicode white space removed,
// ASCII capitals lowered and every "-" turned into "_"; other characters are kept.
std::string normalize_option_name(std::string_view text);

// The released-lock computation of the series-forecast utility: fits the model on the frame, then
// predicts the horizon; the first failure is thrown unchanged.
ForecastResultValue fit_then_predict(vantrel::forecasting::ForecastingModel& model, const ForecastFrameValue& frame,
                                     std::uint64_t horizon);

}  // namespace vantrel::py::forecasting

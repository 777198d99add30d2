#pragma once

namespace vantrel::forecasting::detail {

// What every local forecaster says when asked to predict or describe a fit it has not made.
inline constexpr const char* kUnfitted = "forecaster must be fitted before predict";

}  // namespace vantrel::forecasting::detail

#pragma once

// The automatic model's candidate builder: one candidate id of the table becomes a fresh, unfitted
// forecaster configured from the options. Most candidates are the boosted lag forecaster with a
// different target handling, weighting, recipe or target transform; the others are the direct and
// rectified recursive forecasters (behind the fixed-horizon adapter), lag-plus and the
// intermittent-demand forecaster. Failures throw core::ModelError (invalid input).

#include <cstdint>
#include <string_view>

#include "vantrel/forecasting/auto/options.hpp"
#include "vantrel/forecasting/model.hpp"

namespace vantrel::forecasting {

// `horizon` (at least 1) is the number of horizons the direct and rectified candidates train; the
// other candidates ignore it. The constructors' failures pass through; an id outside the table fails
// with "unknown auto forecast candidate '{}'". The objects' name() is "vantrel_lag" for the five plain
// lag ids and the id itself otherwise, so callers keep the id beside the object.
ForecastingModelPtr build_auto_candidate(std::string_view candidate, const AutoForecastOptions& options,
                                         std::uint64_t horizon);

}  // namespace vantrel::forecasting

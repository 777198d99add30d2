// The argument reading the kriging functions share, also used by the kriging forecaster classes:
// observation and target rows, the variogram model and drift names and the ten settings of an
// ordinary-kriging configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <vantrel/forecasting/kriging/config.hpp>

#include "geo/arguments.h"

namespace vantrel::py::geo {

// (x, y, value) and (x, y).
using ObservationRow = Tuple<double, double, double>;
using TargetRow = Tuple<double, double>;

std::vector<vantrel::forecasting::KrigingObservation> kriging_observations(const std::vector<ObservationRow>& rows);
std::vector<vantrel::forecasting::KrigingPoint> kriging_targets(const std::vector<TargetRow>& rows);

// Names are trimmed of Unicode white space, ASCII letters lower-cased and "-" read as "_":
// "exp"/"exponential", "gauss"/"gaussian", "sphere"/"spherical", "linear"; and
// "ordinary"/"constant"/"none", "linear"/"universal"/"universal_linear". Anything else throws
// ValueError naming the normalised text.
vantrel::forecasting::VariogramModel parse_variogram_model(std::string_view name);
vantrel::forecasting::KrigingDrift parse_kriging_drift(std::string_view name);

// The model name, then the drift name, then the settings in the engine's order (range, nugget,
// sill, anisotropy, neighbour limits); a bad setting throws the engine's ModelError (ValueError
// "invalid input: ..."). The drift joins the configuration last, so its rule on max_neighbors is
// enforced when an engine operation validates the whole configuration.
vantrel::forecasting::OrdinaryKrigingConfig kriging_config_from_arguments(
    std::string_view variogram_model, std::string_view drift, std::optional<std::uint64_t> max_neighbors,
    std::uint64_t min_neighbors, std::optional<double> max_distance, double range, double nugget, double sill,
    double anisotropy_angle_degrees, double anisotropy_scaling);

}  // namespace vantrel::py::geo

#pragma once
// The boosted regressor: construction (backend resolution) and fit.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vantrel/core/booster/model.hpp"
#include "vantrel/core/config/training_config.hpp"

namespace vantrel::core {

class Dataset;

// A configuration with the backend resolved for its operations (dense, plus csr_diffusion with graph
// leaf smoothing). Unchanged by fits; may be fitted any number of times.
struct BoostedRegressor {
  TrainingConfig config;
  BackendSelection backend;
};

// Throws ModelError (InvalidInput) carrying the accelerator's text when the name cannot be resolved.
BoostedRegressor build_regressor(TrainingConfig config, std::optional<std::string_view> backend_name = std::nullopt);

// The splitter list with every Auto resolved: AxisHistogram {512} for at least 2048 rows under L2 or
// LogL2 with constant leaves, hard routing and no monotonic constraints, else Axis. An empty list
// resolves like [Auto].
std::vector<SplitterKind> resolve_splitters(const TrainingConfig& config, std::size_t rows);

// Checks, in order, everything the fit checks before computing (learning rate, lengths, targets,
// weights, loss parameters, constraints, graph settings); returns the resolved sample weights.
std::vector<double> validate_regressor_fit(const TrainingConfig& config, const Dataset& dataset,
                                           std::span<const double> y,
                                           std::optional<std::span<const double>> sample_weight);

// Fits the regressor. Every failure is a ModelError.
Model fit_regressor(const BoostedRegressor& regressor, const Dataset& dataset, std::span<const double> y,
                    std::optional<std::span<const double>> sample_weight = std::nullopt);

}  // namespace vantrel::core

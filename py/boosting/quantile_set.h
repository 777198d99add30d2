// QuantileRegressorSet: its native record and the operations that need no training engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <vantrel/core/artifacts/records.hpp>
#include <vantrel/core/config/training_config.hpp>

#include "boosting/flag.h"
#include "boosting/graph_arguments.h"

namespace vantrel::py::boosting {

struct QuantileSetState {
  std::optional<std::uint64_t> n_threads;
  // Parsed once at construction; the fit sets the loss to each level in turn.
  core::TrainingConfig config;
  std::vector<double> quantiles;
  std::string backend = "cpu";
  std::optional<core::QuantileRegressorSet> fitted;
};

QuantileSetState make_quantile_set(std::vector<double> quantiles, std::uint64_t n_estimators, double learning_rate,
                                   std::uint64_t max_depth, std::uint64_t min_samples_leaf, double min_gain,
                                   std::optional<std::vector<std::string>> splitters, std::string leaf_predictor,
                                   U64List linear_leaf_features, double l2_regularization,
                                   double constant_l2_regularization, Flag fuzzy, double fuzzy_bandwidth,
                                   std::string fuzzy_kernel, std::optional<std::uint64_t> n_threads,
                                   std::optional<std::vector<std::int8_t>> monotonic_constraints,
                                   std::string backend);

std::string quantile_set_dumps(const QuantileSetState& self);
QuantileSetState quantile_set_loads(std::string payload);
const core::QuantileRegressorSet& fitted_quantile_set(const QuantileSetState& self);

}  // namespace vantrel::py::boosting

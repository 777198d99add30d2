// AutoForecastModel's native value, which the backtester copies (options only) for its folds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <vantrel/forecasting/auto/model.hpp>

#include "boosting/tree_options.h"
#include "forecasting/lag_arguments.h"

namespace vantrel::py::forecasting {

struct AutoModelState {
  // The constructor's arguments; `model` is built from them and is always present in an object.
  LagFeatureArguments features;
  std::uint64_t season_length = 7;
  std::optional<std::uint64_t> validation_window;
  std::uint64_t validation_origin_count = 2;
  std::string objective = "rmse_wape";
  double baseline_displacement_gain = 0.03;
  double hard_winner_relative_gain = 0.05;
  double min_blend_weight = 0.15;
  double max_blend_weight = 0.85;
  std::uint64_t max_direct_horizon = 28;
  std::optional<std::uint64_t> max_candidate_count;
  bool recursive = true;
  boosting::TreeOptionState booster;
  TargetArguments target;
  std::optional<vantrel::forecasting::NativeAutoForecastModel> model;
};

}  // namespace vantrel::py::forecasting

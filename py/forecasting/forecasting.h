// The classes and functions of the forecast data, evaluation and automatic-model family, referenced
// by the registration table.
#pragma once

#include "frame/class_def.h"
#include "frame/function_def.h"

namespace vantrel::py::forecasting {

extern const ClassDef& forecast_frame;
extern const ClassDef& forecast_result;
extern const ClassDef& time_index;
extern const ClassDef& panel_index;
extern const ClassDef& forecast_metric_set;
extern const ClassDef& rolling_origin_splitter;
extern const ClassDef& forecast_fold;
extern const ClassDef& backtest_fold_result;
extern const ClassDef& backtest_result;
extern const ClassDef& rolling_origin_backtester;
extern const ClassDef& auto_forecast_model;
extern const ClassDef& vantrel_lag_forecaster;
extern const ClassDef& vantrel_direct_forecaster;
extern const ClassDef& rectified_recursive_forecaster;

extern const FunctionDef& forecast_evaluate_metrics;
extern const FunctionDef& forecast_parse_frequency;
extern const FunctionDef& rmsse_scale_value_function;
extern const FunctionDef& wrmsse_value_function;
extern const FunctionDef& aggregate_equal_level_wrmsse_value_function;
extern const FunctionDef& ordered_nonnegative_weights_value_function;
extern const FunctionDef& competition_forecast_metrics_value_function;
extern const FunctionDef& forecast_candidate_choice_value;
extern const FunctionDef& forecast_validation_unavailable_candidate_choice_value;
extern const FunctionDef& forecast_candidate_validation_cutoff_indices_value;
extern const FunctionDef& forecast_magnitude_guard_allows_value;
extern const FunctionDef& forecast_requires_lag_spine_value;
extern const FunctionDef& forecast_seasonal_naive_candidate_value;
extern const FunctionDef& forecast_trend_candidate_value;
extern const FunctionDef& forecast_calendar_profile_candidate_value;
extern const FunctionDef& forecast_validation_ensemble_weights_value;
extern const FunctionDef& forecast_shared_candidate_names_value;
extern const FunctionDef& forecast_selectable_candidate_names_value;
extern const FunctionDef& forecast_include_autostats_candidate_value;
extern const FunctionDef& forecast_candidate_complexity_rank_value;
extern const FunctionDef& forecast_native_auto_raw_candidate_is_confident_value;
extern const FunctionDef& forecast_lag_origin_consistency_guard_value;
extern const FunctionDef& forecast_relative_loss_displacement_allowed_value;
extern const FunctionDef& forecast_stable_magnitude_candidate_choice_value;
extern const FunctionDef& forecast_proportional_total_reconciliation_value;
extern const FunctionDef& forecast_hierarchy_reconcile_value;
extern const FunctionDef& forecast_weighted_blend_candidate_value;

}  // namespace vantrel::py::forecasting

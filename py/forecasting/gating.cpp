// The rules of automatic forecast selection, one module function each: candidate names and ranks,
// validation cutoffs, the gates that keep or displace a candidate, the candidate choice and the
// simple candidate forecasts. Each converts its arguments, runs its rule with the interpreter lock
// released and converts the result.
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vantrel/forecasting/gating/candidate_choice.hpp>
#include <vantrel/forecasting/gating/candidate_profiles.hpp>
#include <vantrel/forecasting/gating/reference_candidates.hpp>
#include <vantrel/forecasting/gating/validation_weights.hpp>
#include <vantrel/forecasting/reconciliation.hpp>

#include "forecasting/conversions.h"
#include "forecasting/forecasting.h"
#include "frame/frame.h"

namespace vantrel::py::forecasting {
namespace {

namespace engine = ::vantrel::forecasting;

// The tolerances the automatic model chooses its candidates with.
constexpr double kRobustRelativeTolerance = 0.05;
constexpr double kMinRelativeGain = 0.03;

engine::CandidateScores candidate_scores(const TextKeyed<double>& scores) {
  return engine::CandidateScores(scores.entries.begin(), scores.entries.end());
}

std::string candidate_choice(std::string source, TextKeyed<double> scores,
                             std::optional<std::uint64_t> inner_origin_count) {
  return without_gil([&] {
    const engine::CandidateChoiceOptions options = engine::candidate_choice_options(
        std::move(source), inner_origin_count, kRobustRelativeTolerance, kMinRelativeGain);
    return engine::forecast_candidate_choice(options, candidate_scores(scores));
  });
}

std::string unavailable_candidate_choice(std::string model, std::string validation_profile,
                                         std::vector<std::string> available_candidates) {
  return without_gil([&] {
    return engine::forecast_validation_unavailable_candidate_choice(model, validation_profile, available_candidates);
  });
}

std::vector<std::uint64_t> cutoff_indices(std::uint64_t timestamp_count, std::uint64_t horizon,
                                          std::optional<std::string> validation_profile) {
  return without_gil([&] {
    std::optional<std::string_view> profile;
    if (validation_profile) profile = *validation_profile;
    return engine::candidate_validation_cutoff_indices(timestamp_count, horizon, profile);
  });
}

bool magnitude_guard_allows(double forecast_max_abs, double training_max_abs) {
  return without_gil([&] { return engine::forecast_magnitude_guard_allows(forecast_max_abs, training_max_abs); });
}

// Low-frequency competitions keep the lag forecaster as the spine of yearly-seasonal series and of
// non-seasonal ones forecast a week or more ahead.
bool requires_lag_spine(std::string source, std::uint64_t season_length, std::uint64_t horizon) {
  return without_gil([&] {
    return source == "low_frequency_competition" && (season_length == 12 || (season_length == 1 && horizon >= 7));
  });
}

double seasonal_naive_candidate(std::vector<double> values, std::uint64_t season_length) {
  return without_gil([&] { return engine::forecast_seasonal_naive_candidate(values, season_length); });
}

double trend_candidate(std::vector<double> values, std::uint64_t step, std::uint64_t season_length, std::string mode) {
  return without_gil([&] { return engine::forecast_trend_candidate(values, step, season_length, mode); });
}

double calendar_profile_candidate(std::vector<double> values, std::vector<std::uint32_t> day_of_months,
                                  std::uint32_t target_day_of_month, std::string mode,
                                  std::optional<std::uint64_t> elapsed_phase_period) {
  return without_gil([&] {
    return engine::forecast_calendar_profile_candidate(values, day_of_months, target_day_of_month, mode,
                                                       elapsed_phase_period);
  });
}

TextKeyed<double> validation_ensemble_weights(TextKeyed<double> candidate_scores) {
  return without_gil([&] {
    return TextKeyed<double>{engine::forecast_validation_ensemble_weights(candidate_scores.entries)};
  });
}

std::vector<std::string> shared_candidate_names() {
  return without_gil([] { return engine::forecast_shared_candidate_names(); });
}

std::vector<std::string> selectable_candidate_names(std::string model, std::string source) {
  return without_gil([&] { return engine::forecast_selectable_candidate_names(model, source); });
}

// The statistical bank joins the candidates of the classical competitions on their short seasonal
// horizons, and always under the full competition and hierarchical reconciliation.
bool include_autostats_candidate(std::string source, std::uint64_t season_length, std::uint64_t horizon) {
  return without_gil([&] {
    if (source == "classical_competition") {
      return (season_length == 1 || season_length == 4 || season_length == 12) && horizon <= 24;
    }
    return source == "classical_competition_full" || source == "hierarchical_reconciliation";
  });
}

std::uint64_t complexity_rank(std::string candidate) {
  return without_gil([&] { return engine::forecast_candidate_complexity_rank(candidate); });
}

bool raw_candidate_is_confident(std::optional<std::string> selected_candidate,
                                std::optional<double> inner_raw_relative_rmse_gain) {
  return without_gil([&] {
    return selected_candidate && *selected_candidate == "vantrel_raw" && inner_raw_relative_rmse_gain &&
           std::isfinite(*inner_raw_relative_rmse_gain) && *inner_raw_relative_rmse_gain >= 0.5;
  });
}

std::optional<std::string> lag_origin_consistency_guard(std::string candidate, std::string source,
                                                        std::vector<double> lag_scores,
                                                        std::vector<double> candidate_scores) {
  return without_gil([&]() -> std::optional<std::string> {
    std::optional<json::Value> report =
        engine::forecast_lag_origin_consistency_guard(candidate, source, lag_scores, candidate_scores);
    if (!report) return std::nullopt;
    return compact_json(*report);
  });
}

bool relative_loss_displacement_allowed(double baseline_loss, double candidate_loss, double min_relative_gain) {
  return without_gil([&] {
    return engine::forecast_relative_loss_displacement_allowed(baseline_loss, candidate_loss, min_relative_gain);
  });
}

std::string stable_magnitude_candidate_choice(std::string selected_candidate, TextKeyed<double> scores,
                                              TextKeyed<double> candidate_forecast_max_abs, double training_max_abs,
                                              std::optional<std::uint64_t> inner_origin_count) {
  return without_gil([&] {
    return engine::forecast_stable_magnitude_candidate_choice(selected_candidate, candidate_scores(scores),
                                                              candidate_scores(candidate_forecast_max_abs),
                                                              training_max_abs, inner_origin_count);
  });
}

std::vector<double> proportional_total_reconciliation(std::vector<double> base_values, double target_total,
                                                      double gamma) {
  return without_gil(
      [&] { return engine::forecast_proportional_total_reconciliation(base_values, target_total, gamma); });
}

std::vector<double> weighted_blend_candidate(std::vector<double> primary_forecast,
                                             std::vector<double> secondary_forecast, double primary_weight) {
  return without_gil(
      [&] { return engine::forecast_weighted_blend_candidate(primary_forecast, secondary_forecast, primary_weight); });
}

const Function<&candidate_choice> candidate_choice_function(
    "forecast_candidate_choice_value", {arg("source"), arg("candidate_scores"), arg("inner_origin_count") = none});
const Function<&unavailable_candidate_choice> unavailable_choice_function(
    "forecast_validation_unavailable_candidate_choice_value",
    {arg("model"), arg("validation_profile"), arg("available_candidates")});
const Function<&cutoff_indices> cutoff_indices_function(
    "forecast_candidate_validation_cutoff_indices_value",
    {arg("timestamp_count"), arg("horizon"), arg("validation_profile") = none});
const Function<&magnitude_guard_allows> magnitude_guard_function("forecast_magnitude_guard_allows_value",
                                                                 {arg("forecast_max_abs"), arg("training_max_abs")});
const Function<&requires_lag_spine> lag_spine_function("forecast_requires_lag_spine_value",
                                                       {arg("source"), arg("season_length"), arg("horizon")});
const Function<&seasonal_naive_candidate> seasonal_naive_function("forecast_seasonal_naive_candidate_value",
                                                                  {arg("values"), arg("season_length")});
const Function<&trend_candidate> trend_function("forecast_trend_candidate_value",
                                                {arg("values"), arg("step"), arg("season_length"), arg("mode")});
const Function<&calendar_profile_candidate> calendar_profile_function(
    "forecast_calendar_profile_candidate_value",
    {arg("values"), arg("day_of_months"), arg("target_day_of_month"), arg("mode"),
     arg("elapsed_phase_period") = none});
const Function<&validation_ensemble_weights> ensemble_weights_function("forecast_validation_ensemble_weights_value",
                                                                       {arg("candidate_scores")});
const FunctionNoArgs<&shared_candidate_names> shared_names_function("forecast_shared_candidate_names_value");
const Function<&selectable_candidate_names> selectable_names_function("forecast_selectable_candidate_names_value",
                                                                      {arg("model"), arg("source")});
const Function<&include_autostats_candidate> include_autostats_function(
    "forecast_include_autostats_candidate_value", {arg("source"), arg("season_length"), arg("horizon")});
const Function<&complexity_rank> complexity_rank_function("forecast_candidate_complexity_rank_value",
                                                          {arg("candidate")});
const Function<&raw_candidate_is_confident> raw_confident_function(
    "forecast_native_auto_raw_candidate_is_confident_value",
    {arg("selected_candidate") = none, arg("inner_raw_relative_rmse_gain") = none});
const Function<&lag_origin_consistency_guard> lag_origin_guard_function(
    "forecast_lag_origin_consistency_guard_value",
    {arg("candidate"), arg("source"), arg("lag_scores"), arg("candidate_scores")});
const Function<&relative_loss_displacement_allowed> displacement_function(
    "forecast_relative_loss_displacement_allowed_value",
    {arg("baseline_loss"), arg("candidate_loss"), arg("min_relative_gain")});
const Function<&stable_magnitude_candidate_choice> stable_magnitude_function(
    "forecast_stable_magnitude_candidate_choice_value",
    {arg("selected_candidate"), arg("candidate_scores"), arg("candidate_forecast_max_abs"), arg("training_max_abs"),
     arg("inner_origin_count") = none});
const Function<&proportional_total_reconciliation> proportional_total_function(
    "forecast_proportional_total_reconciliation_value", {arg("base_values"), arg("target_total"), arg("gamma")});
const Function<&weighted_blend_candidate> weighted_blend_function(
    "forecast_weighted_blend_candidate_value",
    {arg("primary_forecast"), arg("secondary_forecast"), arg("primary_weight")});

}  // namespace

const FunctionDef& forecast_candidate_choice_value = candidate_choice_function;
const FunctionDef& forecast_validation_unavailable_candidate_choice_value = unavailable_choice_function;
const FunctionDef& forecast_candidate_validation_cutoff_indices_value = cutoff_indices_function;
const FunctionDef& forecast_magnitude_guard_allows_value = magnitude_guard_function;
const FunctionDef& forecast_requires_lag_spine_value = lag_spine_function;
const FunctionDef& forecast_seasonal_naive_candidate_value = seasonal_naive_function;
const FunctionDef& forecast_trend_candidate_value = trend_function;
const FunctionDef& forecast_calendar_profile_candidate_value = calendar_profile_function;
const FunctionDef& forecast_validation_ensemble_weights_value = ensemble_weights_function;
const FunctionDef& forecast_shared_candidate_names_value = shared_names_function;
const FunctionDef& forecast_selectable_candidate_names_value = selectable_names_function;
const FunctionDef& forecast_include_autostats_candidate_value = include_autostats_function;
const FunctionDef& forecast_candidate_complexity_rank_value = complexity_rank_function;
const FunctionDef& forecast_native_auto_raw_candidate_is_confident_value = raw_confident_function;
const FunctionDef& forecast_lag_origin_consistency_guard_value = lag_origin_guard_function;
const FunctionDef& forecast_relative_loss_displacement_allowed_value = displacement_function;
const FunctionDef& forecast_stable_magnitude_candidate_choice_value = stable_magnitude_function;
const FunctionDef& forecast_proportional_total_reconciliation_value = proportional_total_function;
const FunctionDef& forecast_weighted_blend_candidate_value = weighted_blend_function;

}  // namespace vantrel::py::forecasting

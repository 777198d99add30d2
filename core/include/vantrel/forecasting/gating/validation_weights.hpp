#pragma once

// Gating: validation scores of forecasting candidates ("experts") become expert weights. A policy
// decides, in this order, whether a baseline expert keeps all the weight, whether one expert wins
// outright, or whether the best experts are blended with inverse-error weights, optionally bounded
// per expert and projected back onto the probability simplex. Also the validation-ensemble weights
// of up to four candidates. Pure computations; failures throw core::ModelError (invalid input).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantrel/json/value.hpp"

namespace vantrel::forecasting {

class ForecastFrame;

// One score of one expert; no series id: pooled over series, no horizon: pooled over horizons.
struct ValidationScore {
  std::string expert;
  std::optional<std::string> series_id;
  std::optional<std::uint64_t> horizon;
  std::string metric;
  double value = 0.0;

  friend bool operator==(const ValidationScore&, const ValidationScore&) = default;
};

// {"expert", "horizon", "metric", "series_id", "value"} (absent optionals as null).
json::Value validation_score_to_json(const ValidationScore& score);
json::Value validation_scores_to_json(std::span<const ValidationScore> scores);

// Expert name -> weight, in byte order of the names.
using ExpertWeights = std::map<std::string, double>;
using HorizonWeights = std::map<std::uint64_t, ExpertWeights>;
using SeriesWeights = std::map<std::string, ExpertWeights>;

// Per-series weights need window x origins of at least this many validation points.
inline constexpr std::uint64_t series_weight_min_validation_points = 4;

struct GatingOptions {
  std::optional<std::size_t> top_k;
  std::optional<double> hard_winner_relative_gain;
  std::optional<std::pair<double, double>> weight_bounds;  // (min, max)
  std::optional<double> baseline_displacement_gain;        // present exactly when baseline is
  std::optional<std::string> baseline;
  double error_floor = 1e-9;
};

struct GatingPolicy {
  std::optional<std::size_t> top_k;
  std::optional<double> hard_winner_relative_gain;
  std::optional<double> min_weight;  // both bounds present or both absent
  std::optional<double> max_weight;
  std::optional<double> baseline_displacement_gain;
  std::string metric;
  std::vector<ValidationScore> scores;
  std::optional<std::string> baseline;
  double error_floor = 1e-9;
};

// "validation scores must be finite and non-negative" at the first offending row (-0 passes).
void validate_validation_scores(std::span<const ValidationScore> scores);

// Bounds must satisfy 0 <= min <= max <= 1 with max > 0 ("gating weight bounds must satisfy 0 <= min
// <= max <= 1"). The other options are checked as preconditions: "gating metric must be non-empty",
// "gating top_k must be positive", "gating {} must be finite and between 0 and 1", "gating
// error_floor must be finite and positive", "gating baseline must be non-empty and given together
// with baseline_displacement_gain". The scores are stored unchanged.
GatingPolicy build_gating_policy(std::string metric, std::vector<ValidationScore> scores, GatingOptions options);

// The weights of the scope (series, horizon), falling back to pooled rows when the scope has none.
// "gating weight bounds cannot satisfy the number of selected experts", "gating bounded weights
// could not be projected onto the probability simplex".
ExpertWeights gating_weights(const GatingPolicy& policy, std::optional<std::string_view> series,
                             std::optional<std::uint64_t> horizon);

// Each weight divided by the largest, then by the sum of those quotients (name order). "gating
// weights must have non-empty expert names and finite non-negative values" for a blank name, a
// negative or non-finite weight, or no positive weight.
ExpertWeights normalize_gating_weights(const ExpertWeights& weights);

// gating_weights of horizons 1 .. window (pooled over series).
HorizonWeights gating_horizon_weights(const GatingPolicy& policy, std::uint64_t window);

// gating_weights of every series of the frame (pooled over horizons), or nothing when the frame has
// no series id other than "__single__" or window x origin_count is below
// series_weight_min_validation_points.
SeriesWeights gating_series_weights(const GatingPolicy& policy, const ForecastFrame& frame, std::uint64_t window,
                                    std::uint64_t origin_count);

// Up to four best-scored candidates: the zero scores shared equally when any, else (best / score)^2
// normalised. "validation ensemble requires at least one candidate score", "validation ensemble
// candidate names must be non-empty", "validation ensemble score for '{}' must be finite and
// non-negative".
std::map<std::string, double> forecast_validation_ensemble_weights(const std::map<std::string, double>& scores);

}  // namespace vantrel::forecasting

#include "vantrel/forecasting/gating/validation_weights.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "forecasting/local/algorithms/total_order.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/core/utilities.hpp"
#include "vantrel/forecasting/schema.hpp"

namespace vantrel::forecasting {

namespace {

bool finite_unit_interval(double value) { return std::isfinite(value) && value >= 0.0 && value <= 1.0; }

// The gain of x over the reference r; a non-positive reference is beaten only by a non-positive x.
double relative_gain(double x, double r) {
  if (r > 0.0) return std::max(0.0, (r - x) / r);
  return x > 0.0 ? -std::numeric_limits<double>::infinity() : 0.0;
}

double clamp_weight(double w, double lo, double hi) { return std::min(std::max(w, lo), hi); }

std::vector<const ValidationScore*> select_scope(const GatingPolicy& policy,
                                                 const std::optional<std::string_view>& series,
                                                 const std::optional<std::uint64_t>& horizon) {
  std::vector<const ValidationScore*> selected;
  for (const ValidationScore& score : policy.scores) {
    if (score.metric != policy.metric) continue;
    if (score.series_id.has_value() != series.has_value()) continue;
    if (series && *score.series_id != *series) continue;
    if (score.horizon != horizon) continue;
    selected.push_back(&score);
  }
  return selected;
}

// Projects weights onto {min <= w <= max, sum w = 1}: bisection on the shift, then the residual
// spread over the experts in name order.
void project_onto_bounded_simplex(ExpertWeights& weights, double min_weight, double max_weight) {
  const double n = static_cast<double>(weights.size());
  if (min_weight * n > 1.000000000001 || max_weight * n < 0.999999999999) {
    core::throw_invalid_input("gating weight bounds cannot satisfy the number of selected experts");
  }
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  for (const auto& [name, w] : weights) {
    lo = std::min(lo, w - max_weight);
    hi = std::max(hi, w - min_weight);
  }
  for (int iteration = 0; iteration < 100; ++iteration) {
    const double tau = (lo + hi) / 2.0;
    double s = 0.0;
    for (const auto& [name, w] : weights) s += clamp_weight(w - tau, min_weight, max_weight);
    if (s > 1.0) {
      lo = tau;
    } else {
      hi = tau;
    }
  }
  const double tau = (lo + hi) / 2.0;
  double total = 0.0;
  for (auto& [name, w] : weights) {
    w = clamp_weight(w - tau, min_weight, max_weight);
    total += w;
  }
  double residual = 1.0 - total;
  if (residual < 0.0) {
    for (auto& [name, w] : weights) {
      const double d = std::min(w - min_weight, -residual);
      w -= d;
      residual += d;
      if (residual >= -1e-15) break;
    }
  } else if (residual > 0.0) {
    for (auto& [name, w] : weights) {
      const double d = std::min(max_weight - w, residual);
      w += d;
      residual -= d;
      if (residual <= 1e-15) break;
    }
  }
  if (std::abs(residual) > 1e-12) {
    core::throw_invalid_input("gating bounded weights could not be projected onto the probability simplex");
  }
}

}  // namespace

json::Value validation_score_to_json(const ValidationScore& score) {
  json::Object object;
  object["expert"] = json::Value(score.expert);
  object["series_id"] = score.series_id ? json::Value(*score.series_id) : json::Value();
  object["horizon"] = score.horizon ? json::Value(*score.horizon) : json::Value();
  object["metric"] = json::Value(score.metric);
  object["value"] = json::Value(score.value);
  return json::Value(std::move(object));
}

json::Value validation_scores_to_json(std::span<const ValidationScore> scores) {
  json::Array array;
  array.reserve(scores.size());
  for (const ValidationScore& score : scores) array.push_back(validation_score_to_json(score));
  return json::Value(std::move(array));
}

void validate_validation_scores(std::span<const ValidationScore> scores) {
  for (const ValidationScore& score : scores) {
    if (!std::isfinite(score.value) || score.value < 0.0) {
      core::throw_invalid_input("validation scores must be finite and non-negative");
    }
  }
}

GatingPolicy build_gating_policy(std::string metric, std::vector<ValidationScore> scores, GatingOptions options) {
  GatingPolicy policy;
  if (options.weight_bounds) {
    const auto [min_weight, max_weight] = *options.weight_bounds;
    if (!std::isfinite(min_weight) || !std::isfinite(max_weight) || !(min_weight >= 0.0) ||
        !(min_weight <= max_weight) || !(max_weight <= 1.0) || !(max_weight > 0.0)) {
      core::throw_invalid_input("gating weight bounds must satisfy 0 <= min <= max <= 1");
    }
    policy.min_weight = min_weight;
    policy.max_weight = max_weight;
  }
  if (core::is_blank_text(metric)) core::throw_invalid_input("gating metric must be non-empty");
  if (options.top_k && *options.top_k == 0) core::throw_invalid_input("gating top_k must be positive");
  if (options.hard_winner_relative_gain && !finite_unit_interval(*options.hard_winner_relative_gain)) {
    core::throw_invalid_input("gating hard_winner_relative_gain must be finite and between 0 and 1");
  }
  if (options.baseline_displacement_gain && !finite_unit_interval(*options.baseline_displacement_gain)) {
    core::throw_invalid_input("gating baseline_displacement_gain must be finite and between 0 and 1");
  }
  if (!std::isfinite(options.error_floor) || !(options.error_floor > 0.0)) {
    core::throw_invalid_input("gating error_floor must be finite and positive");
  }
  if (options.baseline.has_value() != options.baseline_displacement_gain.has_value() ||
      (options.baseline && core::is_blank_text(*options.baseline))) {
    core::throw_invalid_input(
        "gating baseline must be non-empty and given together with baseline_displacement_gain");
  }
  policy.top_k = options.top_k;
  policy.hard_winner_relative_gain = options.hard_winner_relative_gain;
  policy.baseline_displacement_gain = options.baseline_displacement_gain;
  policy.metric = std::move(metric);
  policy.scores = std::move(scores);
  policy.baseline = std::move(options.baseline);
  policy.error_floor = options.error_floor;
  return policy;
}

ExpertWeights gating_weights(const GatingPolicy& policy, std::optional<std::string_view> series,
                             std::optional<std::uint64_t> horizon) {
  std::vector<const ValidationScore*> selected = select_scope(policy, series, horizon);
  if (selected.empty() && series) selected = select_scope(policy, std::nullopt, horizon);
  if (selected.empty() && horizon) selected = select_scope(policy, series, std::nullopt);
  if (selected.empty()) selected = select_scope(policy, std::nullopt, std::nullopt);
  if (selected.empty()) throw std::logic_error("gating found no pooled validation scores for its metric");

  std::stable_sort(selected.begin(), selected.end(), [](const ValidationScore* a, const ValidationScore* b) {
    const int order = detail::total_order_compare(a->value, b->value);
    if (order != 0) return order < 0;
    return a->expert < b->expert;
  });
  const ValidationScore& best = *selected.front();

  if (policy.baseline && policy.baseline_displacement_gain) {
    const auto baseline = std::find_if(selected.begin(), selected.end(),
                                       [&](const ValidationScore* s) { return s->expert == *policy.baseline; });
    if (baseline != selected.end() &&
        (best.expert == *policy.baseline ||
         relative_gain(best.value, (*baseline)->value) < *policy.baseline_displacement_gain)) {
      return ExpertWeights{{*policy.baseline, 1.0}};
    }
  }
  if (policy.hard_winner_relative_gain) {
    if (selected.size() == 1) return ExpertWeights{{best.expert, 1.0}};
    if (relative_gain(best.value, selected[1]->value) >= *policy.hard_winner_relative_gain) {
      return ExpertWeights{{best.expert, 1.0}};
    }
  }

  const std::size_t taken = policy.top_k ? std::min(*policy.top_k, selected.size()) : selected.size();
  ExpertWeights raw;
  for (std::size_t i = 0; i < taken; ++i) {
    raw.insert_or_assign(selected[i]->expert, 1.0 / std::max(selected[i]->value, policy.error_floor));
  }
  ExpertWeights weights = normalize_gating_weights(raw);
  if (policy.min_weight && policy.max_weight) {
    project_onto_bounded_simplex(weights, *policy.min_weight, *policy.max_weight);
  }
  return weights;
}

ExpertWeights normalize_gating_weights(const ExpertWeights& weights) {
  double largest = 0.0;
  for (const auto& [name, w] : weights) {
    if (core::is_blank_text(name) || !std::isfinite(w) || w < 0.0) {
      core::throw_invalid_input("gating weights must have non-empty expert names and finite non-negative values");
    }
    largest = std::max(largest, w);
  }
  if (!(largest > 0.0)) {
    core::throw_invalid_input("gating weights must have non-empty expert names and finite non-negative values");
  }
  double sum = 0.0;
  for (const auto& [name, w] : weights) sum += w / largest;
  ExpertWeights normalized;
  for (const auto& [name, w] : weights) normalized.emplace_hint(normalized.end(), name, (w / largest) / sum);
  return normalized;
}

HorizonWeights gating_horizon_weights(const GatingPolicy& policy, std::uint64_t window) {
  HorizonWeights weights;
  for (std::uint64_t h = 1; h <= window; ++h) weights.emplace_hint(weights.end(), h, gating_weights(policy, std::nullopt, h));
  return weights;
}

SeriesWeights gating_series_weights(const GatingPolicy& policy, const ForecastFrame& frame, std::uint64_t window,
                                    std::uint64_t origin_count) {
  // An overflowing product is certainly enough points.
  const bool overflows = origin_count != 0 && window > std::numeric_limits<std::uint64_t>::max() / origin_count;
  const bool enough_points = overflows || window * origin_count >= series_weight_min_validation_points;
  if (!forecast_frame_is_panel(frame) || !enough_points) return {};
  SeriesWeights weights;
  for (const std::string& series_id : forecast_frame_series_ids(frame)) {
    weights.insert_or_assign(series_id, gating_weights(policy, std::string_view(series_id), std::nullopt));
  }
  return weights;
}

std::map<std::string, double> forecast_validation_ensemble_weights(const std::map<std::string, double>& scores) {
  if (scores.empty()) core::throw_invalid_input("validation ensemble requires at least one candidate score");
  for (const auto& [name, score] : scores) {
    if (core::is_blank_text(name)) core::throw_invalid_input("validation ensemble candidate names must be non-empty");
    if (!std::isfinite(score) || score < 0.0) {
      core::throw_invalid_input("validation ensemble score for '" + name + "' must be finite and non-negative");
    }
  }
  std::vector<std::pair<std::string, double>> ranked(scores.begin(), scores.end());
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    const int order = detail::total_order_compare(a.second, b.second);
    if (order != 0) return order < 0;
    return a.first < b.first;
  });
  if (ranked.size() > 4) ranked.resize(4);
  std::size_t zeros = 0;
  for (const auto& [name, score] : ranked) zeros += score == 0.0 ? 1 : 0;
  std::map<std::string, double> weights;
  if (zeros > 0) {
    for (const auto& [name, score] : ranked) {
      if (score == 0.0) weights.emplace(name, 1.0 / static_cast<double>(zeros));
    }
    return weights;
  }
  const double best = ranked.front().second;
  ExpertWeights raw;
  for (const auto& [name, score] : ranked) {
    const double ratio = best / score;
    raw.emplace(name, ratio * ratio);
  }
  return normalize_gating_weights(raw);
}

}  // namespace vantrel::forecasting

#include "vantrel/core/metrics/rank_portfolio.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "vantrel/accel/capacity.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/core/objectives/ranking.hpp"
#include "vantrel/core/tree/builder/binning.hpp"
#include "vantrel/core/utilities.hpp"

namespace vantrel::core {

namespace {

void check_bucket_count(std::size_t bucket_count) {
  if (bucket_count == 0) throw_invalid_input("bucket_count must be positive");
}

}  // namespace

std::vector<std::size_t> rank_buckets(std::span<const double> values, std::size_t bucket_count) {
  check_bucket_count(bucket_count);
  for (const double v : values) {
    if (!std::isfinite(v)) throw_invalid_input("rank bucket values must be finite");
  }
  const std::size_t n = values.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return total_order_key(values[a]) < total_order_key(values[b]); });
  std::vector<std::size_t> buckets(n);
  for (std::size_t k = 0; k < n; ++k) {
    // k * B / n in 128 bits so that large bucket counts cannot wrap.
    const auto product = static_cast<unsigned __int128>(k) * bucket_count;
    buckets[order[k]] = static_cast<std::size_t>(product / n);
  }
  return buckets;
}

RankHitRates compute_rank_hit_rates(std::span<const BucketPair> pairs, std::size_t bucket_count) {
  check_bucket_count(bucket_count);
  RankHitRates out;
  if (pairs.empty()) return out;
  for (const auto& p : pairs) {
    if (p.observed >= bucket_count || p.predicted >= bucket_count) {
      throw_invalid_input("observed and predicted buckets must be inside bucket_count");
    }
  }
  std::size_t exact = 0, within = 0, extreme = 0, extreme_hits = 0;
  for (const auto& p : pairs) {
    exact += p.observed == p.predicted ? 1 : 0;
    const std::size_t distance = p.observed > p.predicted ? p.observed - p.predicted : p.predicted - p.observed;
    within += distance <= 1 ? 1 : 0;
    if (p.predicted == 0 || p.predicted == bucket_count - 1) {
      ++extreme;
      extreme_hits += p.observed == p.predicted ? 1 : 0;
    }
  }
  const auto n = static_cast<double>(pairs.size());
  out.asset_count = pairs.size();
  out.exact_bucket_rate = static_cast<double>(exact) / n;
  out.within_one_bucket_rate = static_cast<double>(within) / n;
  out.directional_extreme_count = extreme;
  out.directional_extreme_rate = extreme == 0 ? 0.0 : static_cast<double>(extreme_hits) / static_cast<double>(extreme);
  return out;
}

PortfolioSummary portfolio_summary(std::span<const PortfolioDecision> decisions) {
  for (const auto& d : decisions) {
    if (!std::isfinite(d.weight) || !std::isfinite(d.realized_return) || !std::isfinite(d.predicted_score)) {
      throw_invalid_input("rank portfolio decision weights and returns must be finite");
    }
  }
  PortfolioSummary out;
  for (const auto& d : decisions) {
    const double contribution = d.weight * d.realized_return;
    if (d.is_short) {
      ++out.short_count;
      out.short_return += contribution;
    } else {
      ++out.long_count;
      out.long_return += contribution;
    }
    out.gross_exposure += std::fabs(d.weight);
    out.net_exposure += d.weight;
  }
  out.net_return = out.short_return + out.long_return;
  return out;
}

std::vector<double> calibrated_rank_bucket_probabilities(std::size_t predicted_bucket, std::size_t bucket_count,
                                                         const CalibrationRows& calibration, double shrinkage) {
  check_bucket_count(bucket_count);
  if (predicted_bucket >= bucket_count) throw_invalid_input("predicted_bucket must be inside bucket_count");
  if (!std::isfinite(shrinkage) || shrinkage < 0.0 || shrinkage > 1.0) {
    throw_invalid_input("shrinkage must be finite and between 0 and 1");
  }
  if (calibration.size() != bucket_count) throw_invalid_input("calibration probability rows must match bucket_count");
  const auto& row = calibration[predicted_bucket];
  if (row.size() != bucket_count) throw_invalid_input("calibration probability columns must match bucket_count");
  double sum = 0.0;
  for (const double v : row) {
    if (!std::isfinite(v) || v < 0.0) throw_invalid_input("calibration probabilities must be finite and non-negative");
    sum += v;
  }
  if (std::fabs(sum - 1.0) > 1e-9) throw_invalid_input("calibration probability rows must sum to 1");
  const double uniform = 1.0 / static_cast<double>(bucket_count);
  std::vector<double> out(bucket_count);
  for (std::size_t k = 0; k < bucket_count; ++k) out[k] = (1.0 - shrinkage) * uniform + row[k] * shrinkage;
  return out;
}

std::vector<ScoredAsset> rank_scored_assets(std::span<const RankedAssetRow> rows, std::size_t bucket_count,
                                            const CalibrationRows& calibration, double shrinkage) {
  if (rows.empty()) return {};
  for (const auto& row : rows) {
    if (is_blank_text(row.id)) throw_invalid_input("rank portfolio rank-scored asset ids must be non-empty");
    if (!std::isfinite(row.realized_return) || !std::isfinite(row.predicted_score)) {
      throw_invalid_input("rank portfolio rank-scored asset returns must be finite");
    }
  }
  std::vector<double> returns(rows.size()), scores(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    returns[i] = rows[i].realized_return;
    scores[i] = rows[i].predicted_score;
  }
  const auto actual = rank_buckets(returns, bucket_count);
  const auto predicted = rank_buckets(scores, bucket_count);
  std::vector<ScoredAsset> out;
  out.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ScoredAsset asset;
    asset.probabilities = calibrated_rank_bucket_probabilities(predicted[i], bucket_count, calibration, shrinkage);
    asset.rps = ranked_probability_score(asset.probabilities, actual[i]);
    asset.id = rows[i].id;
    asset.realized_return = rows[i].realized_return;
    asset.predicted_score = rows[i].predicted_score;
    asset.actual_bucket = actual[i];
    asset.predicted_bucket = predicted[i];
    out.push_back(std::move(asset));
  }
  return out;
}

std::vector<PortfolioDecision> extreme_portfolio_decisions(std::span<const RankedAssetRow> rows) {
  if (rows.empty()) return {};
  for (const auto& row : rows) {
    if (is_blank_text(row.id)) throw_invalid_input("rank portfolio portfolio asset ids must be non-empty");
    if (!std::isfinite(row.realized_return) || !std::isfinite(row.predicted_score)) {
      throw_invalid_input("rank portfolio portfolio asset returns must be finite");
    }
  }
  const std::size_t n = rows.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const auto ka = total_order_key(rows[a].predicted_score);
    const auto kb = total_order_key(rows[b].predicted_score);
    if (ka != kb) return ka < kb;
    return rows[a].id < rows[b].id;
  });
  const std::size_t k = std::max<std::size_t>(n / 5, 1);
  const std::size_t take = std::min(k, n);
  const double side_weight = 0.5 / static_cast<double>(k);
  auto decision = [&](std::size_t i, bool is_short) {
    return PortfolioDecision{rows[i].id, is_short ? -side_weight : side_weight, rows[i].realized_return,
                             rows[i].predicted_score, is_short};
  };
  std::vector<PortfolioDecision> longs, shorts;
  for (std::size_t i = 0; i < take; ++i) shorts.push_back(decision(order[i], true));
  for (std::size_t i = n - take; i < n; ++i) longs.push_back(decision(order[i], false));
  auto by_id = [](const PortfolioDecision& a, const PortfolioDecision& b) { return a.id < b.id; };
  std::stable_sort(longs.begin(), longs.end(), by_id);
  std::stable_sort(shorts.begin(), shorts.end(), by_id);
  longs.insert(longs.end(), std::make_move_iterator(shorts.begin()), std::make_move_iterator(shorts.end()));
  return longs;
}

RankPortfolioSummary rank_portfolio_summary(std::span<const RankedAssetRow> rows, std::size_t bucket_count,
                                            const CalibrationRows& calibration, double shrinkage) {
  RankPortfolioSummary out;
  out.assets = rank_scored_assets(rows, bucket_count, calibration, shrinkage);
  if (out.assets.empty()) {
    out.mean_rps = std::numeric_limits<double>::quiet_NaN();
  } else {
    double sum = 0.0;
    for (const auto& a : out.assets) sum += a.rps;
    out.mean_rps = sum / static_cast<double>(out.assets.size());
  }
  out.asset_count = out.assets.size();
  out.decisions = extreme_portfolio_decisions(rows);
  out.portfolio = portfolio_summary(out.decisions);
  std::vector<BucketPair> pairs;
  pairs.reserve(out.assets.size());
  for (const auto& a : out.assets) pairs.push_back({a.actual_bucket, a.predicted_bucket});
  out.rank_hit_rates = compute_rank_hit_rates(pairs, bucket_count);
  return out;
}

double rank_portfolio_decision_loss(std::span<const RankedAssetRow> rows, std::size_t bucket_count,
                                    const CalibrationRows& calibration, double shrinkage, double rps_tiebreak_weight) {
  if (!std::isfinite(rps_tiebreak_weight) || rps_tiebreak_weight < 0.0) {
    throw_invalid_input("rank portfolio RPS tie-break weight must be finite and non-negative");
  }
  const auto summary = rank_portfolio_summary(rows, bucket_count, calibration, shrinkage);
  if (!std::isfinite(summary.portfolio.net_return)) {
    throw_invalid_input("rank portfolio investment decision return must be finite");
  }
  if (!std::isfinite(summary.mean_rps)) throw_invalid_input("rank portfolio rank probability score must be finite");
  return rps_tiebreak_weight * summary.mean_rps - summary.portfolio.net_return;
}

RankProbabilityCalibration rank_probability_calibration(std::span<const std::size_t> actual,
                                                        std::span<const std::size_t> predicted,
                                                        std::size_t bucket_count, std::size_t validation_support) {
  check_bucket_count(bucket_count);
  if (actual.size() != predicted.size()) throw_invalid_input("actual and predicted bucket lists must have the same length");
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] >= bucket_count || predicted[i] >= bucket_count) {
      throw_invalid_input("actual and predicted buckets must be inside bucket_count");
    }
  }
  accel::require_capacity("bucket_count " + std::to_string(bucket_count), {bucket_count, bucket_count},
                          sizeof(double));
  std::vector<std::vector<double>> counts(bucket_count, std::vector<double>(bucket_count, 1.0));
  for (std::size_t i = 0; i < actual.size(); ++i) counts[predicted[i]][actual[i]] += 1.0;
  for (auto& row : counts) {
    double sum = 0.0;
    for (const double v : row) sum += v;
    for (double& v : row) v = v / sum;
  }
  RankProbabilityCalibration out;
  out.probabilities = std::move(counts);
  const auto v = static_cast<double>(validation_support);
  if (validation_support > 0) {
    out.shrinkage = v / (20.0 * static_cast<double>(bucket_count) + v);
    out.metadata.fallback = "none";
  } else {
    out.shrinkage = 0.0;
    out.metadata.fallback = "uniform_when_no_validation_support";
  }
  out.metadata.method = "dirichlet_confusion_with_uniform_shrinkage";
  out.metadata.bucket_count = bucket_count;
  out.metadata.validation_support = validation_support;
  out.metadata.dirichlet_prior = 1.0;
  out.metadata.shrinkage_to_confusion = out.shrinkage;
  return out;
}

}  // namespace vantrel::core

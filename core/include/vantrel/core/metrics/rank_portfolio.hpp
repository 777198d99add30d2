#pragma once
// Cross-sectional rank metrics: quantile buckets of scores and returns, calibrated bucket
// probabilities scored by the ranked probability score, and a long-short portfolio of the extremes.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace vantrel::core {

struct RankedAssetRow {
  std::string id;
  double realized_return = 0.0;
  double predicted_score = 0.0;
};

struct ScoredAsset {
  std::string id;
  std::vector<double> probabilities;
  double realized_return = 0.0;
  double predicted_score = 0.0;
  std::size_t actual_bucket = 0;
  std::size_t predicted_bucket = 0;
  double rps = 0.0;
};

struct PortfolioDecision {
  std::string id;
  double weight = 0.0;
  double realized_return = 0.0;
  double predicted_score = 0.0;
  bool is_short = false;
};

struct PortfolioSummary {
  std::size_t long_count = 0;
  std::size_t short_count = 0;
  double gross_exposure = 0.0;
  double net_exposure = 0.0;
  double long_return = 0.0;
  double short_return = 0.0;
  double net_return = 0.0;
};

struct RankHitRates {
  std::size_t asset_count = 0;
  double exact_bucket_rate = 0.0;
  double within_one_bucket_rate = 0.0;
  std::size_t directional_extreme_count = 0;
  double directional_extreme_rate = 0.0;
};

struct RankPortfolioSummary {
  std::vector<ScoredAsset> assets;
  std::vector<PortfolioDecision> decisions;
  double mean_rps = 0.0;
  std::size_t asset_count = 0;
  PortfolioSummary portfolio;
  RankHitRates rank_hit_rates;
};

struct RankProbabilityCalibrationMetadata {
  std::string method;
  std::size_t bucket_count = 0;
  std::size_t validation_support = 0;
  double dirichlet_prior = 1.0;
  double shrinkage_to_confusion = 0.0;
  std::string fallback;
};

struct RankProbabilityCalibration {
  std::vector<std::vector<double>> probabilities;  // row = predicted bucket, column = actual bucket
  double shrinkage = 0.0;
  RankProbabilityCalibrationMetadata metadata;
};

struct BucketPair {
  std::size_t observed = 0;
  std::size_t predicted = 0;
};

using CalibrationRows = std::vector<std::vector<double>>;

// Every function throws ModelError (InvalidInput) with its first failed check.
std::vector<std::size_t> rank_buckets(std::span<const double> values, std::size_t bucket_count);
RankHitRates compute_rank_hit_rates(std::span<const BucketPair> pairs, std::size_t bucket_count);
PortfolioSummary portfolio_summary(std::span<const PortfolioDecision> decisions);
std::vector<double> calibrated_rank_bucket_probabilities(std::size_t predicted_bucket, std::size_t bucket_count,
                                                         const CalibrationRows& calibration, double shrinkage);
std::vector<ScoredAsset> rank_scored_assets(std::span<const RankedAssetRow> rows, std::size_t bucket_count,
                                            const CalibrationRows& calibration, double shrinkage);
std::vector<PortfolioDecision> extreme_portfolio_decisions(std::span<const RankedAssetRow> rows);
RankPortfolioSummary rank_portfolio_summary(std::span<const RankedAssetRow> rows, std::size_t bucket_count,
                                            const CalibrationRows& calibration, double shrinkage);
double rank_portfolio_decision_loss(std::span<const RankedAssetRow> rows, std::size_t bucket_count,
                                    const CalibrationRows& calibration, double shrinkage, double rps_tiebreak_weight);
RankProbabilityCalibration rank_probability_calibration(std::span<const std::size_t> actual,
                                                        std::span<const std::size_t> predicted,
                                                        std::size_t bucket_count, std::size_t validation_support);

}  // namespace vantrel::core

namespace vantrel::core {

// Compact JSON with the keys "probabilities", "shrinkage", "metadata" and, inside "metadata", "method",
// "bucket_count", "validation_support", "dirichlet_prior", "shrinkage_to_confusion", "fallback".
std::string rank_probability_calibration_json(const RankProbabilityCalibration& calibration);

}  // namespace vantrel::core

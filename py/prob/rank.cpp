// Rank buckets, hit rates and rank-bucket calibration. Arguments are read with the interpreter lock
// held; each engine call runs without it. The engine's failures are ValueError "invalid input: {}".
#include <cstddef>
#include <string>
#include <vector>

#include <vantrel/core/metrics/rank_portfolio.hpp>

#include "frame/frame.h"
#include "geo/arguments.h"
#include "prob/dicts.h"
#include "prob/prob.h"

namespace vantrel::py::prob {
namespace {

using Calibration = std::vector<std::vector<double>>;
// (observed bucket, predicted bucket).
using BucketTuple = geo::Tuple<std::size_t, std::size_t>;

std::vector<std::size_t> buckets(std::vector<double> values, std::size_t bucket_count) {
  return without_gil([&] { return core::rank_buckets(values, bucket_count); });
}

Ref hit_rates(std::vector<BucketTuple> asset_rows, std::size_t bucket_count) {
  std::vector<core::BucketPair> pairs;
  pairs.reserve(asset_rows.size());
  for (const BucketTuple& row : asset_rows) pairs.push_back(core::BucketPair{row.get<0>(), row.get<1>()});
  const core::RankHitRates rates = without_gil([&] { return core::compute_rank_hit_rates(pairs, bucket_count); });
  return hit_rates_dict(rates);
}

std::string probability_calibration(std::vector<std::size_t> actual_buckets, std::vector<std::size_t> predicted_buckets,
                                    std::size_t bucket_count, std::size_t validation_support) {
  const core::RankProbabilityCalibration calibration = without_gil([&] {
    return core::rank_probability_calibration(actual_buckets, predicted_buckets, bucket_count, validation_support);
  });
  return core::rank_probability_calibration_json(calibration);
}

std::vector<double> calibrated_probabilities(std::size_t predicted_bucket, std::size_t bucket_count,
                                             Calibration calibration_probabilities, double shrinkage) {
  return without_gil([&] {
    return core::calibrated_rank_bucket_probabilities(predicted_bucket, bucket_count, calibration_probabilities,
                                                      shrinkage);
  });
}

const Function<&buckets> buckets_function("rank_buckets_value", {arg("values"), arg("bucket_count") = 5});
const Function<&hit_rates> hit_rates_function("rank_hit_rates_value", {arg("asset_rows"), arg("bucket_count") = 5});
const Function<&probability_calibration> calibration_function(
    "rank_probability_calibration_value",
    {arg("actual_buckets"), arg("predicted_buckets"), arg("bucket_count"), arg("validation_support")});
const Function<&calibrated_probabilities> probabilities_function(
    "calibrated_rank_bucket_probabilities_value",
    {arg("predicted_bucket"), arg("bucket_count"), arg("calibration_probabilities"), arg("shrinkage")});

}  // namespace

const FunctionDef& rank_buckets_value = buckets_function;
const FunctionDef& rank_hit_rates_value = hit_rates_function;
const FunctionDef& rank_probability_calibration_value = calibration_function;
const FunctionDef& calibrated_rank_bucket_probabilities_value = probabilities_function;

}  // namespace vantrel::py::prob

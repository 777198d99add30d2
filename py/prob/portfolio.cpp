// Rank-scored assets, long-short portfolios of the extreme predictions and their summaries.
// Arguments are read with the interpreter lock held; each engine call runs without it. The two
// reports are compact JSON objects with their keys in byte order; non-finite numbers are null.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <vantrel/core/metrics/rank_portfolio.hpp>
#include <vantrel/json/writer.hpp>

#include "frame/frame.h"
#include "geo/arguments.h"
#include "prob/dicts.h"
#include "prob/prob.h"

namespace vantrel::py::prob {
namespace {

using Calibration = std::vector<std::vector<double>>;
// (series_id, actual_return, predicted_return).
using AssetTuple = geo::Tuple<std::string, double, double>;
// (side, weight, actual_return, predicted_return).
using DecisionRow = geo::Tuple<std::string, double, double, double>;
// (series_id, side, weight, actual_return, predicted_return).
using DecisionTuple = std::tuple<std::string, std::string, double, double, double>;

std::vector<core::RankedAssetRow> asset_rows_of(std::vector<AssetTuple> rows) {
  std::vector<core::RankedAssetRow> out;
  out.reserve(rows.size());
  for (AssetTuple& row : rows) {
    out.push_back(core::RankedAssetRow{std::move(std::get<0>(row.values)), row.get<1>(), row.get<2>()});
  }
  return out;
}

const char* side_name(const core::PortfolioDecision& decision) { return decision.is_short ? "short" : "long"; }

void write_count(json::Writer& w, const char* key, std::size_t value) {
  w.key(key);
  w.write_integer(static_cast<std::uint64_t>(value));
}

void write_number(json::Writer& w, const char* key, double value) {
  w.key(key);
  w.write_double(value);
}

void write_assets(json::Writer& w, std::span<const core::ScoredAsset> assets) {
  w.begin_array();
  for (const core::ScoredAsset& asset : assets) {
    w.begin_object();
    write_number(w, "actual_return", asset.realized_return);
    write_count(w, "observed_rank_bucket", asset.actual_bucket);
    write_count(w, "predicted_rank_bucket", asset.predicted_bucket);
    write_number(w, "predicted_return", asset.predicted_score);
    w.key("rank_probabilities");
    w.begin_array();
    for (const double p : asset.probabilities) w.write_double(p);
    w.end_array();
    write_number(w, "rps", asset.rps);
    w.key("series_id");
    w.write_string(asset.id);
    w.end_object();
  }
  w.end_array();
}

void write_decisions(json::Writer& w, std::span<const core::PortfolioDecision> decisions) {
  w.begin_array();
  for (const core::PortfolioDecision& decision : decisions) {
    w.begin_object();
    write_number(w, "actual_return", decision.realized_return);
    write_number(w, "predicted_return", decision.predicted_score);
    w.key("series_id");
    w.write_string(decision.id);
    w.key("side");
    w.write_string(side_name(decision));
    write_number(w, "weight", decision.weight);
    w.end_object();
  }
  w.end_array();
}

std::string scored_assets(std::vector<AssetTuple> asset_rows, std::size_t bucket_count,
                          Calibration calibration_probabilities, double shrinkage) {
  const std::vector<core::RankedAssetRow> rows = asset_rows_of(std::move(asset_rows));
  const std::vector<core::ScoredAsset> assets = without_gil(
      [&] { return core::rank_scored_assets(rows, bucket_count, calibration_probabilities, shrinkage); });
  std::string text;
  json::Writer w(text);
  write_assets(w, assets);
  return text;
}

std::string portfolio_report(std::vector<AssetTuple> asset_rows, std::size_t bucket_count,
                             Calibration calibration_probabilities, double shrinkage) {
  const std::vector<core::RankedAssetRow> rows = asset_rows_of(std::move(asset_rows));
  const core::RankPortfolioSummary report = without_gil(
      [&] { return core::rank_portfolio_summary(rows, bucket_count, calibration_probabilities, shrinkage); });
  std::string text;
  json::Writer w(text);
  w.begin_object();
  write_count(w, "asset_count", report.asset_count);
  w.key("assets");
  write_assets(w, report.assets);
  write_number(w, "decision_return", report.portfolio.net_return);
  w.key("decisions");
  write_decisions(w, report.decisions);
  write_number(w, "mean_rps", report.mean_rps);  // NaN without assets: null
  w.key("portfolio");
  w.begin_object();
  write_number(w, "gross_exposure", report.portfolio.gross_exposure);
  write_count(w, "long_count", report.portfolio.long_count);
  write_number(w, "long_return", report.portfolio.long_return);
  write_number(w, "net_exposure", report.portfolio.net_exposure);
  write_number(w, "net_return", report.portfolio.net_return);
  write_count(w, "short_count", report.portfolio.short_count);
  write_number(w, "short_return", report.portfolio.short_return);
  w.end_object();
  w.key("rank_hit_rates");
  w.begin_object();
  write_count(w, "asset_count", report.rank_hit_rates.asset_count);
  write_count(w, "directional_extreme_count", report.rank_hit_rates.directional_extreme_count);
  write_number(w, "directional_extreme_rate", report.rank_hit_rates.directional_extreme_rate);
  write_number(w, "exact_bucket_rate", report.rank_hit_rates.exact_bucket_rate);
  write_number(w, "within_one_bucket_rate", report.rank_hit_rates.within_one_bucket_rate);
  w.end_object();
  w.end_object();
  return text;
}

double decision_loss(std::vector<AssetTuple> asset_rows, std::size_t bucket_count, Calibration calibration_probabilities,
                     double shrinkage, double rps_tiebreak_weight) {
  const std::vector<core::RankedAssetRow> rows = asset_rows_of(std::move(asset_rows));
  return without_gil([&] {
    return core::rank_portfolio_decision_loss(rows, bucket_count, calibration_probabilities, shrinkage,
                                              rps_tiebreak_weight);
  });
}

std::vector<DecisionTuple> extreme_decisions(std::vector<AssetTuple> asset_rows) {
  const std::vector<core::RankedAssetRow> rows = asset_rows_of(std::move(asset_rows));
  std::vector<core::PortfolioDecision> decisions = without_gil([&] { return core::extreme_portfolio_decisions(rows); });
  std::vector<DecisionTuple> out;
  out.reserve(decisions.size());
  for (core::PortfolioDecision& d : decisions) {
    out.emplace_back(std::move(d.id), side_name(d), d.weight, d.realized_return, d.predicted_score);
  }
  return out;
}

Ref summary(std::vector<DecisionRow> decisions) {
  std::vector<core::PortfolioDecision> positions;
  positions.reserve(decisions.size());
  for (const DecisionRow& row : decisions) {
    const std::string& side = row.get<0>();
    if (side != "long" && side != "short") throw value_error_from_literal("side must be 'long' or 'short'");
    core::PortfolioDecision position;
    position.is_short = side == "short";
    position.weight = row.get<1>();
    position.realized_return = row.get<2>();
    position.predicted_score = row.get<3>();
    positions.push_back(std::move(position));
  }
  const core::PortfolioSummary result = without_gil([&] { return core::portfolio_summary(positions); });
  return portfolio_summary_dict(result);
}

const Function<&scored_assets> scored_assets_function(
    "rank_scored_assets_value",
    {arg("asset_rows"), arg("bucket_count"), arg("calibration_probabilities"), arg("shrinkage")});
const Function<&portfolio_report> report_function(
    "rank_portfolio_summary_value",
    {arg("asset_rows"), arg("bucket_count"), arg("calibration_probabilities"), arg("shrinkage")});
const Function<&decision_loss> loss_function("rank_portfolio_decision_loss_value",
                                             {arg("asset_rows"), arg("bucket_count"), arg("calibration_probabilities"),
                                              arg("shrinkage"), arg("rps_tiebreak_weight")});
const Function<&extreme_decisions> decisions_function("extreme_portfolio_decisions_value", {arg("asset_rows")});
const Function<&summary> summary_function("portfolio_summary_value", {arg("decisions")});

}  // namespace

const FunctionDef& rank_scored_assets_value = scored_assets_function;
const FunctionDef& rank_portfolio_summary_value = report_function;
const FunctionDef& rank_portfolio_decision_loss_value = loss_function;
const FunctionDef& extreme_portfolio_decisions_value = decisions_function;
const FunctionDef& portfolio_summary_value = summary_function;

}  // namespace vantrel::py::prob

#include "vantrel/forecasting/ensemble.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "forecasting/accelerated_dense.hpp"
#include "forecasting/indexed_tasks.hpp"
#include "forecasting/reservation.hpp"
#include "vantrel/accel/selection_json.hpp"
#include "vantrel/core/booster/backend.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/core/utilities.hpp"
#include "vantrel/forecasting/fixed_horizon.hpp"

namespace vantrel::forecasting {

namespace {

using RowKey = std::tuple<std::string_view, ForecastTimestamp, std::uint64_t>;
using IntervalKey = std::tuple<std::string_view, ForecastTimestamp, std::uint64_t, double>;

RowKey row_key(const ForecastPrediction& p) { return {p.series_id, p.timestamp, p.horizon}; }
RowKey row_key(const ForecastPredictionDetail& d) { return {d.series_id, d.timestamp, d.horizon}; }
IntervalKey interval_key(const ForecastIntervalPrediction& i) { return {i.series_id, i.timestamp, i.horizon, i.level}; }

}  // namespace

ForecastingModelPtr weighted_ensemble_member_model(const ForecastingModel& model,
                                                   std::optional<std::uint64_t> fit_horizon) {
  if (const auto* direct = dynamic_cast<const VantrelDirectForecaster*>(&model)) {
    const std::uint64_t fitted = direct->fitted() ? direct->fitted()->models.size() : 1;
    return std::make_unique<FixedHorizonForecaster>(*direct, fit_horizon.value_or(fitted), std::string(model.name()));
  }
  if (const auto* rectified = dynamic_cast<const RectifiedRecursiveForecaster*>(&model)) {
    const std::uint64_t fitted = rectified->fitted() ? rectified->fitted()->rectifiers.size() : 1;
    return std::make_unique<FixedHorizonForecaster>(*rectified, fit_horizon.value_or(fitted), std::string(model.name()));
  }
  return model.clone();
}

NativeWeightedEnsembleForecaster::NativeWeightedEnsembleForecaster(std::vector<WeightedEnsembleMember> members,
                                                                   std::string_view backend)
    : backend_(core::select_backend_for_operation(backend, accel::AcceleratorOperation::Dense)) {
  if (members.empty()) core::throw_invalid_input("weighted ensemble requires at least one member");
  std::set<std::string_view> names;
  double largest = 0.0;
  for (const WeightedEnsembleMember& member : members) {
    if (core::is_blank_text(member.name)) core::throw_invalid_input("weighted ensemble member names must be non-empty");
    if (!names.insert(member.name).second) {
      core::throw_invalid_input("duplicate weighted ensemble member name '" + member.name + "'");
    }
    if (!std::isfinite(member.weight) || member.weight < 0.0) {
      core::throw_invalid_input("weighted ensemble weights must be finite and non-negative");
    }
    if (member.model == nullptr) throw std::logic_error("weighted ensemble member without a model");
    largest = std::max(largest, member.weight);
  }
  if (!(largest > 0.0)) core::throw_invalid_input("weighted ensemble requires at least one positive weight");
  double sum = 0.0;
  for (const WeightedEnsembleMember& member : members) sum += member.weight / largest;
  for (WeightedEnsembleMember& member : members) member.weight = (member.weight / largest) / sum;
  members_ = std::move(members);
}

void NativeWeightedEnsembleForecaster::fit_members(const ForecastFrame& frame) {
  detail::run_indexed_tasks(members_.size(), [&](std::size_t i) { members_[i].model->fit(frame); });
}

ForecastResult NativeWeightedEnsembleForecaster::predict(std::uint64_t horizon) const {
  if (horizon == 0) core::throw_invalid_input("forecast horizon must be positive");
  std::vector<const WeightedEnsembleMember*> active;
  for (const WeightedEnsembleMember& member : members_) {
    if (member.weight > 0.0) active.push_back(&member);
  }
  std::vector<std::optional<ForecastResult>> results(active.size());
  detail::run_indexed_tasks(active.size(), [&](std::size_t i) { results[i] = active[i]->model->predict(horizon); });
  std::vector<WeightedMemberForecast> forecasts;
  forecasts.reserve(active.size());
  for (std::size_t i = 0; i < active.size(); ++i) {
    forecasts.push_back(WeightedMemberForecast{active[i]->name, active[i]->weight, std::move(*results[i])});
  }
  return aggregate_member_forecasts(std::move(forecasts), "weighted_ensemble", backend_);
}

json::Value NativeWeightedEnsembleForecaster::metadata_json() const {
  json::Object weights;
  for (const WeightedEnsembleMember& member : members_) weights[member.name] = json::Value(member.weight);
  json::Object out;
  out["model"] = json::Value("weighted_ensemble");
  out["weights"] = json::Value(std::move(weights));
  out["backend"] = json::to_value(backend_);
  return json::Value(std::move(out));
}

ForecastResult aggregate_member_forecasts(std::vector<WeightedMemberForecast> forecasts, std::string_view model,
                                          const accel::BackendSelection& backend) {
  if (forecasts.empty()) throw std::logic_error("an ensemble forecast needs at least one member");
  const std::vector<ForecastPrediction>& reference = forecasts.front().result.predictions();
  const std::vector<ForecastIntervalPrediction>& reference_intervals = forecasts.front().result.intervals();
  const std::size_t rows = reference.size();
  const bool accelerate =
      detail::accelerate_dense_work(backend, detail::saturating_product(forecasts.size(), rows));

  std::vector<double> sums(rows, 0.0);
  std::vector<json::Array> contributions(rows);
  std::vector<double> lower(reference_intervals.size());
  std::vector<double> upper(reference_intervals.size());
  std::vector<float> single_means;  // rows x members, when accelerating
  std::vector<float> single_weights;
  if (accelerate) {
    single_means.resize(detail::checked_product(rows, forecasts.size()));
    single_weights.resize(forecasts.size());
  }
  // Contributions are only written out when some member reports details.
  const bool any_detail = std::any_of(forecasts.begin(), forecasts.end(),
                                      [](const WeightedMemberForecast& f) { return !f.result.details().empty(); });

  for (std::size_t m = 0; m < forecasts.size(); ++m) {
    const WeightedMemberForecast& member = forecasts[m];
    const std::vector<ForecastPrediction>& predictions = member.result.predictions();
    for (std::size_t i = 1; i < predictions.size(); ++i) {
      if (row_key(predictions[i]) == row_key(predictions[i - 1])) {
        core::throw_invalid_input("ensemble member '" + member.name + "' produced duplicate forecast index values");
      }
    }
    if (m > 0) {
      bool same = predictions.size() == rows;
      for (std::size_t i = 0; same && i < rows; ++i) same = row_key(predictions[i]) == row_key(reference[i]);
      if (!same) core::throw_invalid_input("ensemble member '" + member.name + "' produced a mismatched forecast index");
    }
    std::map<RowKey, json::Value> details;
    for (const ForecastPredictionDetail& detail : member.result.details()) {
      details.insert_or_assign(row_key(detail), write_forecast_prediction_detail_value(detail));
    }
    if (accelerate) single_weights[m] = static_cast<float>(member.weight);
    for (std::size_t i = 0; i < rows; ++i) {
      const ForecastPrediction& p = predictions[i];
      const double weighted = member.weight * p.mean;
      sums[i] += weighted;
      if (accelerate) single_means[i * forecasts.size() + m] = static_cast<float>(p.mean);
      if (!any_detail) continue;
      const auto found = details.find(row_key(p));
      json::Object contribution;
      contribution["member"] = json::Value(member.name);
      contribution["weight"] = json::Value(member.weight);
      contribution["mean"] = json::Value(p.mean);
      contribution["weighted_mean"] = json::Value(weighted);
      contribution["detail"] = found == details.end() ? json::Value() : found->second;
      contributions[i].push_back(json::Value(std::move(contribution)));
    }

    const std::vector<ForecastIntervalPrediction>& intervals = member.result.intervals();
    if (m == 0) {
      for (std::size_t i = 0; i < intervals.size(); ++i) {
        lower[i] = member.weight * intervals[i].lower;
        upper[i] = member.weight * intervals[i].upper;
      }
      continue;
    }
    bool same = intervals.size() == reference_intervals.size();
    for (std::size_t i = 0; same && i < intervals.size(); ++i) {
      same = interval_key(intervals[i]) == interval_key(reference_intervals[i]);
    }
    if (!same) {
      core::throw_invalid_input("ensemble member '" + member.name + "' produced mismatched interval levels or indices");
    }
    for (std::size_t i = 0; i < intervals.size(); ++i) {
      lower[i] = lower[i] + intervals[i].lower * member.weight;
      upper[i] = upper[i] + intervals[i].upper * member.weight;
    }
  }

  if (accelerate) {
    const std::vector<float> out =
        detail::accelerated_dense(backend, single_means, rows, forecasts.size(), single_weights, 1);
    for (std::size_t i = 0; i < rows; ++i) sums[i] = static_cast<double>(out[i]);
  }

  std::vector<ForecastPrediction> predictions;
  predictions.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    const ForecastPrediction& key = reference[i];
    predictions.push_back(ForecastPrediction{key.series_id, key.timestamp, key.horizon, std::string(model), sums[i]});
  }
  std::vector<ForecastIntervalPrediction> intervals;
  intervals.reserve(reference_intervals.size());
  for (std::size_t i = 0; i < reference_intervals.size(); ++i) {
    const ForecastIntervalPrediction& key = reference_intervals[i];
    intervals.push_back(ForecastIntervalPrediction{key.series_id, key.timestamp, key.horizon, std::string(model),
                                                   key.level, lower[i], upper[i]});
  }
  std::vector<ForecastPredictionDetail> details;
  if (any_detail) {
    details.reserve(rows);
    for (std::size_t i = 0; i < rows; ++i) {
      ForecastPredictionDetail detail;
      detail.series_id = reference[i].series_id;
      detail.timestamp = reference[i].timestamp;
      detail.horizon = reference[i].horizon;
      detail.model = std::string(model);
      detail.component_decomposition = json::Value(json::Object{
          {"aggregation", json::Value("weighted_member_contributions")},
          {"members", json::Value(std::move(contributions[i]))},
      });
      detail.metadata = json::Value(json::Object{{"interval_aggregation", json::Value("weighted_quantile_average")}});
      details.push_back(std::move(detail));
    }
  }
  return forecast_result_with_details(std::move(predictions), std::move(intervals), std::move(details));
}

}  // namespace vantrel::forecasting

// WeightedEnsembleForecaster: named forecasters, copied from objects the caller built (and possibly
// fitted), with normalised weights; fit fits every member, predict blends their forecasts. Bound to
// the thread that created it.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/forecasting/autostats.hpp>
#include <vantrel/forecasting/ensemble.hpp>
#include <vantrel/forecasting/local/forecasters/arima_forecasters.hpp>
#include <vantrel/forecasting/local/forecasters/baseline_forecasters.hpp>
#include <vantrel/forecasting/local/forecasters/ets_forecasters.hpp>
#include <vantrel/forecasting/local/forecasters/kalman_forecasters.hpp>
#include <vantrel/forecasting/local/forecasters/theta_forecasters.hpp>

#include "forecasting/conversions.h"
#include "forecasting/data.h"
#include "forecasting/ensemble.h"
#include "forecasting/lag_forecaster.h"
#include "forecasting/multi_horizon.h"
#include "forecasting/piecewise.h"
#include "frame/frame.h"

namespace vantrel::py::forecasting {

namespace engine = ::vantrel::forecasting;

namespace {

// The forecaster held by a class's native value, and the horizon count its member model trains.
const engine::ForecastingModel& member_model(const engine::ForecastingModel& model) { return model; }
const engine::ForecastingModel& member_model(const PiecewiseState& state) { return forecasting_model(state); }
const engine::ForecastingModel& member_model(const LagForecasterState& state) { return forecasting_model(state); }
template <class Model>
const engine::ForecastingModel& member_model(const MultiHorizonState<Model>& state) {
  return forecasting_model(state);
}

template <class T>
std::optional<std::uint64_t> member_fit_horizon(const T&) {
  return std::nullopt;
}
template <class Model>
std::optional<std::uint64_t> member_fit_horizon(const MultiHorizonState<Model>& state) {
  return state.fit_horizon;
}

// True when `object` is an instance of T's class (or a subclass) that can be held shared now; then
// `copy` holds the member model copied from it.
template <class T>
bool try_member(PyObject* object, engine::ForecastingModelPtr& copy) {
  if (class_slot<T>() == nullptr) return false;  // a class this build does not register
  Holder holder;
  const T* value = nullptr;
  try {
    value = &borrow_shared<T>(object, holder);
  } catch (DeferredException&) {
    return false;  // another class, or held exclusively by a running fit
  }
  copy = engine::weighted_ensemble_member_model(member_model(*value), member_fit_horizon(*value));
  return true;
}

template <class T>
bool is_held_instance(PyObject* object) {
  if (class_slot<T>() == nullptr) return false;
  Holder holder;
  try {
    borrow_shared<T>(object, holder);
  } catch (DeferredException&) {
    return false;
  }
  return true;
}

}  // namespace

engine::ForecastingModelPtr native_forecaster_from_object(PyObject* object) {
  engine::ForecastingModelPtr copy;
  if (try_member<engine::NaiveForecaster>(object, copy) || try_member<engine::SeasonalNaiveForecaster>(object, copy) ||
      try_member<engine::ThetaForecaster>(object, copy) || try_member<engine::OptimizedThetaForecaster>(object, copy) ||
      try_member<PiecewiseState>(object, copy) || try_member<engine::ETSForecaster>(object, copy) ||
      try_member<engine::ArimaForecaster>(object, copy) || try_member<engine::AutoARIMAForecaster>(object, copy)) {
    return copy;
  }
  if (is_held_instance<engine::AutoStatsBank>(object)) {
    throw value_error_from_literal("AutoStatsBank cannot be cloned into WeightedEnsembleForecaster");
  }
  if (try_member<engine::KalmanForecaster>(object, copy) || try_member<LagForecasterState>(object, copy) ||
      try_member<DirectForecasterState>(object, copy) || try_member<RectifiedForecasterState>(object, copy)) {
    return copy;
  }
  throw value_error_from_literal("WeightedEnsembleForecaster members must be native forecasting models");
}

namespace ensemble_binding {
namespace {

// (name, forecaster object, weight).
using MemberTuple = Tuple<std::string, Ref, double>;

// Every forecaster object is copied before any name or weight is looked at; the first refusal ends
// the conversion.
std::vector<engine::WeightedEnsembleMember> convert_ensemble_members(std::vector<MemberTuple> entries) {
  std::vector<engine::WeightedEnsembleMember> members;
  members.reserve(entries.size());
  for (MemberTuple& entry : entries) {
    auto& [name, forecaster, weight] = entry.items;
    members.push_back(engine::WeightedEnsembleMember{std::move(name), native_forecaster_from_object(forecaster.get()),
                                                     weight});
  }
  return members;
}

struct EnsembleState {
  std::optional<engine::NativeWeightedEnsembleForecaster> model;  // always present in an object
};

EnsembleState make_ensemble(std::vector<MemberTuple> members, std::string backend) {
  std::vector<engine::WeightedEnsembleMember> converted = convert_ensemble_members(std::move(members));
  EnsembleState state;
  state.model.emplace(std::move(converted), backend);
  return state;
}

void fit(EnsembleState& self, const ForecastFrameValue& frame) {
  without_gil([&] { self.model->fit_members(frame); });
}

ForecastResultValue predict(const EnsembleState& self, std::uint64_t horizon) {
  return without_gil([&] { return self.model->predict(horizon); });
}

std::string metadata_json(const EnsembleState& self) { return compact_json(self.model->metadata_json()); }

const Class<EnsembleState> ensemble_class =
    Class<EnsembleState>("WeightedEnsembleForecaster")
        .thread_bound("_native::NativeWeightedEnsembleForecaster")
        .constructor<&make_ensemble>({arg("members"), arg("backend") = "cpu"})
        .method<&fit>("fit", {arg("frame")})
        .method<&predict>("predict", {arg("horizon")})
        .method<&metadata_json>("metadata_json");

}  // namespace
}  // namespace ensemble_binding

const ClassDef& weighted_ensemble_forecaster = ensemble_binding::ensemble_class;

}  // namespace vantrel::py::forecasting

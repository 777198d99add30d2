// The four spatial regressor classes: SpatialLagRegressor, SpatialErrorRegressor,
// SpatialDurbinRegressor and SpatialTwoStageLeastSquares. One implementation, instantiated per model
// kind: the kind fixes the class name, the model the fit asks the engine for and the model a file
// must hold to be loaded. Inputs are copied with the interpreter lock held; the engine runs without
// it and never sees a Python object.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/spatial_econ/fit.hpp>
#include <vantrel/spatial_econ/model.hpp>
#include <vantrel/spatial_econ/prediction.hpp>

#include "frame/frame.h"
#include "spatial/spatial.h"

namespace vantrel::py::spatial {
namespace {

using spatial_econ::SpatialModelKind;
using spatial_econ::SpatialRegressionModel;
using Rows = std::vector<std::vector<double>>;

// The native value of a regressor; one type per class.
template <SpatialModelKind K>
struct RegressorState {
  std::optional<SpatialRegressionModel> model;
  // The backend the next fit asks for: the constructor's text as given ("cpu" without one), or
  // after a load the backend the loaded model selected.
  std::string backend = "cpu";
};

template <SpatialModelKind K>
constexpr const char* class_name() {
  if constexpr (K == SpatialModelKind::SpatialLag) return "SpatialLagRegressor";
  if constexpr (K == SpatialModelKind::SpatialError) return "SpatialErrorRegressor";
  if constexpr (K == SpatialModelKind::SpatialDurbin) return "SpatialDurbinRegressor";
  if constexpr (K == SpatialModelKind::SpatialTwoStageLeastSquares) return "SpatialTwoStageLeastSquares";
}

template <SpatialModelKind K>
const SpatialRegressionModel& fitted(const RegressorState<K>& self) {
  if (!self.model) throw runtime_error_from_string(std::string(class_name<K>()) + " is not fitted");
  return *self.model;
}

template <SpatialModelKind K>
RegressorState<K> make_regressor(std::optional<std::string> backend) {
  RegressorState<K> state;
  // Stored as given; the first fit resolves it.
  if (backend) state.backend = std::move(*backend);
  return state;
}

template <SpatialModelKind K>
void fit(RegressorState<K>& self, Rows x, std::vector<double> y, const RegressionWeights& weights_arg) {
  geo_core::SpatialWeights weights = weights_arg.weights;  // the engine reads its own copy
  const std::string requested = self.backend;
  SpatialRegressionModel model = without_gil(
      [&] { return spatial_econ::fit_spatial_regression(K, spatial_econ::FeatureRows(x), y, weights, requested); });
  self.model = std::move(model);  // replaced only when the fit succeeded
}

template <SpatialModelKind K>
std::vector<double> predict(const RegressorState<K>& self, Rows x, const RegressionWeights& weights_arg) {
  const SpatialRegressionModel& model = fitted(self);
  geo_core::SpatialWeights weights = weights_arg.weights;
  return without_gil(
      [&] { return spatial_econ::predict_spatial_regression(model, spatial_econ::FeatureRows(x), weights); });
}

template <SpatialModelKind K>
std::string diagnostics_json(const RegressorState<K>& self) {
  return spatial_econ::spatial_diagnostics_json(fitted(self));
}

template <SpatialModelKind K>
std::vector<double> coefficients(const RegressorState<K>& self) {
  return fitted(self).coefficients;
}

template <SpatialModelKind K>
std::vector<double> durbin_coefficients(const RegressorState<K>& self) {
  return fitted(self).durbin_coefficients;
}

template <SpatialModelKind K>
double intercept(const RegressorState<K>& self) {
  return fitted(self).intercept;
}

template <SpatialModelKind K>
std::string backend(const RegressorState<K>& self) {
  return self.model ? self.model->backend.selected : self.backend;
}

// Written to a temporary file beside `path` and renamed over it: a failed save leaves the old file.
template <SpatialModelKind K>
void save(const RegressorState<K>& self, std::filesystem::path path) {
  const SpatialRegressionModel& model = fitted(self);
  file_job([&] { spatial_econ::save_spatial_regression_model(model, path.string()); });
}

// The file is parsed and checked (numbers, dimensions, kind against parameters, diagnostics) and its
// backend resolved again on this machine before the kind is compared with the class's.
template <SpatialModelKind K>
RegressorState<K> load(std::filesystem::path path) {
  SpatialRegressionModel model =
      file_job([&] { return spatial_econ::load_spatial_regression_model(path.string()); });
  if (model.kind != K) {
    throw value_error_from_string("artifact contains " + std::string(spatial_econ::spatial_model_kind_name(model.kind)) +
                                  ", but " + class_name<K>() + " requires " +
                                  std::string(spatial_econ::spatial_model_kind_name(K)));
  }
  RegressorState<K> state;
  state.backend = model.backend.selected;
  state.model = std::move(model);
  return state;
}

template <SpatialModelKind K>
Class<RegressorState<K>> regressor_class() {
  return Class<RegressorState<K>>(class_name<K>())
      .template constructor<&make_regressor<K>>({arg("backend") = none})
      .template method<&fit<K>>("fit", {arg("x"), arg("y"), arg("spatial_weights")})
      .template method<&predict<K>>("predict", {arg("x"), arg("spatial_weights")})
      .template method<&diagnostics_json<K>>("diagnostics_json")
      .template method<&coefficients<K>>("coefficients")
      .template method<&durbin_coefficients<K>>("durbin_coefficients")
      .template method<&intercept<K>>("intercept")
      .template method<&backend<K>>("backend")
      .template method<&save<K>>("save", {arg("path")})
      .template class_method<&load<K>>("load", {arg("path")});
}

const Class<RegressorState<SpatialModelKind::SpatialLag>> lag_class =
    regressor_class<SpatialModelKind::SpatialLag>();
const Class<RegressorState<SpatialModelKind::SpatialError>> error_class =
    regressor_class<SpatialModelKind::SpatialError>();
const Class<RegressorState<SpatialModelKind::SpatialDurbin>> durbin_class =
    regressor_class<SpatialModelKind::SpatialDurbin>();
const Class<RegressorState<SpatialModelKind::SpatialTwoStageLeastSquares>> two_stage_class =
    regressor_class<SpatialModelKind::SpatialTwoStageLeastSquares>();

}  // namespace

const ClassDef& spatial_lag_regressor = lag_class;
const ClassDef& spatial_error_regressor = error_class;
const ClassDef& spatial_durbin_regressor = durbin_class;
const ClassDef& spatial_two_stage_least_squares = two_stage_class;

}  // namespace vantrel::py::spatial

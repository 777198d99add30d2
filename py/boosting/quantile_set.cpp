// QuantileRegressorSet: its options, fit, prediction and text round trip, and its class table.
#include "boosting/quantile_set.h"

#include <string>
#include <utility>
#include <vector>

#include <vantrel/core/artifacts/artifacts.hpp>
#include <vantrel/core/booster/quantile_set.hpp>

#include "boosting/boosting.h"
#include "boosting/estimator.h"
#include "boosting/inputs.h"
#include "frame/frame.h"

namespace vantrel::py::boosting {
namespace quantile_set_binding {
namespace {

using core::Dataset;

const Options<QuantileSetState>& quantile_set_options() {
  using S = QuantileSetState;
  static const auto table = options<S>(option<&S::quantiles>("quantiles"), embed<&S::tree>(ensemble_options()),
                                       embed<&S::tree>(split_options()), n_threads_option<S>(),
                                       monotonic_constraints_option<S>(), backend_option<S>());
  return table;
}

const core::QuantileRegressorSet& fitted_set(const QuantileSetState& self) {
  return fitted_or_raise(self.fitted, "QuantileRegressorSet is not fitted");
}

// The fit sets the loss to each level in turn.
void fit(QuantileSetState& self, NumpyF64Matrix x, NumpyF64Vector y, std::optional<NumpyF64Vector> sample_weight) {
  // The fit reads the matrix in place; the view holds it until the fit is done.
  MatrixView view(x);
  Dataset dataset = dataset_reading_numpy(view, std::nullopt, std::nullopt, std::nullopt, self.n_threads);
  std::vector<double> targets = copied(y);
  std::optional<std::vector<double>> weights = copied(sample_weight);
  core::TrainingConfig config;
  config.tree_options() = self.tree.values;
  config.loss = core::LossConfig::quantile(0.5);
  config.monotonic_constraints = self.monotonic_constraints;
  std::vector<double> quantiles = self.quantiles;
  const std::string backend = self.backend;
  core::QuantileRegressorSet set = pool_job(self.n_threads, [&] {
    return core::fit_quantile_set(dataset, targets, weights_span(weights), std::move(config), std::move(quantiles),
                                  backend);
  });
  self.fitted = std::move(set);
}

// Runs on the calling thread (its parallel work on the process-wide pool), not in a worker pool.
Ref predict_quantiles(const QuantileSetState& self, NumpyF64Matrix x) {
  const core::QuantileRegressorSet& set = fitted_set(self);
  Dataset dataset = dataset_from_numpy(x, std::nullopt, std::nullopt, std::nullopt);
  for (const core::Model& model : set.models) check_feature_count(model.feature_count, dataset.cols());
  auto rows = without_gil([&] { return core::predict_quantile_set(set, dataset); });
  const std::size_t levels = set.quantiles.size();
  std::vector<double> values;
  values.reserve(rows.size() * levels);
  for (const auto& row : rows) values.insert(values.end(), row.values.begin(), row.values.end());
  return numpy_f64_matrix(std::move(values), dataset.rows(), levels);
}

std::string dumps(const QuantileSetState& self) { return core::quantile_set_json(fitted_set(self)); }

QuantileSetState loads(std::string payload) {
  core::QuantileRegressorSet set = core::load_quantile_set_text(payload);
  QuantileSetState state;
  state.quantiles = set.quantiles;
  state.backend = set.backend ? set.backend->selected : "cpu";
  state.fitted = std::move(set);
  return state;
}

bool is_fitted(const QuantileSetState& s) { return s.fitted.has_value(); }
std::string selected_backend(const QuantileSetState& s) {
  if (s.fitted && s.fitted->backend) return s.fitted->backend->selected;
  return s.backend;
}

const Class<QuantileSetState> quantile_set_class =
    Class<QuantileSetState>("QuantileRegressorSet")
        .constructor(quantile_set_options())
        .method<&fit>("fit", {arg("x"), arg("y"), arg("sample_weight") = none})
        .method<&predict_quantiles>("predict_quantiles", {arg("x")})
        .method<&dumps>("dumps")
        .static_method<&loads>("loads", {arg("payload")})
        .option("backend")
        .getter<&is_fitted>("is_fitted")
        .getter<&selected_backend>("selected_backend");

}  // namespace
}  // namespace quantile_set_binding

const ClassDef& quantile_regressor_set = quantile_set_binding::quantile_set_class;

}  // namespace vantrel::py::boosting

// The QuantileRegressorSet class: fitting, prediction, text round trip and method table.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/core/booster/quantile_set.hpp>

#include "boosting/boosting.h"
#include "boosting/engine_errors.h"
#include "boosting/engine_job.h"
#include "boosting/inputs.h"
#include "boosting/quantile_set.h"
#include "frame/binding.h"

namespace vantrel::py::boosting {
namespace {

using core::Dataset;

void quantile_fit(QuantileSetState& self, NumpyF64Matrix x, NumpyF64Vector y,
                  std::optional<NumpyF64Vector> sample_weight) {
  Dataset dataset = dataset_from_numpy(x, std::nullopt, std::nullopt, std::nullopt, self.n_threads);
  std::vector<double> targets = numpy_vector_to_list(y);
  std::optional<std::vector<double>> weights = numpy_vector_to_list(sample_weight);
  core::TrainingConfig config = self.config;
  std::vector<double> quantiles = self.quantiles;
  const std::string backend = self.backend;
  core::QuantileRegressorSet set = pool_job(self.n_threads, [&] {
    return core::fit_quantile_set(dataset, targets, weights_span(weights), std::move(config), std::move(quantiles),
                                  backend);
  });
  self.fitted = std::move(set);
}

Ref quantile_predict(const QuantileSetState& self, NumpyF64Matrix x) {
  const core::QuantileRegressorSet& set = fitted_quantile_set(self);
  Dataset dataset = dataset_from_numpy(x, std::nullopt, std::nullopt, std::nullopt);
  for (const core::Model& model : set.models) check_feature_count(model.feature_count, dataset.cols());
  auto rows = engine_call([&] { return without_gil([&] { return core::predict_quantile_set(set, dataset); }); });
  const std::size_t levels = set.quantiles.size();
  std::vector<double> values;
  values.reserve(rows.size() * levels);
  for (const auto& row : rows) values.insert(values.end(), row.values.begin(), row.values.end());
  return numpy_f64_matrix(std::move(values), dataset.rows(), levels);
}

std::string backend_of(const QuantileSetState& s) { return s.backend; }
bool is_fitted_of(const QuantileSetState& s) { return s.fitted.has_value(); }
std::string selected_backend_of(const QuantileSetState& s) {
  if (s.fitted && s.fitted->backend) return s.fitted->backend->selected;
  return s.backend;
}

const Class<QuantileSetState> quantile_set_class =
    Class<QuantileSetState>("QuantileRegressorSet")
        .doc("QuantileRegressorSet(quantiles, n_estimators=100, learning_rate=0.05, max_depth=4, "
             "min_samples_leaf=20, min_gain=1e-8, splitters=None, leaf_predictor=\"constant\", "
             "linear_leaf_features=None, l2_regularization=1.0, constant_l2_regularization=0.0, fuzzy=False, "
             "fuzzy_bandwidth=0.0, fuzzy_kernel=\"linear\", n_threads=None, monotonic_constraints=None, "
             "backend=\"cpu\")\n--\n\n")
        .constructor<&make_quantile_set>(
            {arg("quantiles"), arg("n_estimators") = 100, arg("learning_rate") = 0.05, arg("max_depth") = 4,
             arg("min_samples_leaf") = 20, arg("min_gain") = 1e-8, arg("splitters") = none,
             arg("leaf_predictor") = "constant", arg("linear_leaf_features") = none,
             arg("l2_regularization") = 1.0, arg("constant_l2_regularization") = 0.0, arg("fuzzy") = Flag{false},
             arg("fuzzy_bandwidth") = 0.0, arg("fuzzy_kernel") = "linear", arg("n_threads") = none,
             arg("monotonic_constraints") = none, arg("backend") = "cpu"})
        .method<&quantile_fit>("fit", "fit($self, x, y, sample_weight=None)\n--\n\n",
                               {arg("x"), arg("y"), arg("sample_weight") = none})
        .method<&quantile_predict>("predict_quantiles", "predict_quantiles($self, x)\n--\n\n", {arg("x")})
        .method<&quantile_set_dumps>("dumps", "dumps($self)\n--\n\n")
        .static_method<&quantile_set_loads>("loads", "loads(payload)\n--\n\n", {arg("payload")})
        .getter<&backend_of>("backend")
        .getter<&is_fitted_of>("is_fitted")
        .getter<&selected_backend_of>("selected_backend");

}  // namespace

const ClassDef& quantile_regressor_set = quantile_set_class;

}  // namespace vantrel::py::boosting

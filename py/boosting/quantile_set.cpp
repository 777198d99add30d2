#include "boosting/quantile_set.h"

#include <utility>

#include <vantrel/core/artifacts/artifacts.hpp>

#include "boosting/engine_errors.h"
#include "boosting/options.h"

namespace vantrel::py::boosting {

QuantileSetState make_quantile_set(std::vector<double> quantiles, std::uint64_t n_estimators, double learning_rate,
                                   std::uint64_t max_depth, std::uint64_t min_samples_leaf, double min_gain,
                                   std::optional<std::vector<std::string>> splitters, std::string leaf_predictor,
                                   U64List linear_leaf_features, double l2_regularization,
                                   double constant_l2_regularization, Flag fuzzy, double fuzzy_bandwidth,
                                   std::string fuzzy_kernel, std::optional<std::uint64_t> n_threads,
                                   std::optional<std::vector<std::int8_t>> monotonic_constraints,
                                   std::string backend) {
  check_n_threads(n_threads);
  validate_booster_hyperparameters(n_estimators, min_samples_leaf, learning_rate, min_gain, l2_regularization,
                                   constant_l2_regularization, fuzzy_bandwidth, 0.5, 1.0, 1.0);
  check_max_depth(max_depth);
  std::vector<core::SplitterKind> kinds =
      parse_splitters(splitters ? *splitters : std::vector<std::string>{"auto"});
  core::LeafPredictorKind leaf = parse_leaf_predictor(leaf_predictor);
  core::FuzzyKernel kernel = parse_fuzzy_kernel(fuzzy_kernel);

  core::TrainingConfig config = core::default_training_config();
  config.n_estimators = n_estimators;
  config.learning_rate = learning_rate;
  config.max_depth = static_cast<std::size_t>(max_depth);
  config.min_samples_leaf = static_cast<std::size_t>(min_samples_leaf);
  config.min_gain = min_gain;
  config.splitters = std::move(kinds);
  config.leaf_predictor = leaf;
  if (linear_leaf_features) {
    config.linear_leaf_features.assign(linear_leaf_features->begin(), linear_leaf_features->end());
  }
  config.linear_lambda_l2 = l2_regularization;
  config.constant_lambda_l2 = constant_l2_regularization;
  config.fuzzy = fuzzy.value;
  config.fuzzy_bandwidth = fuzzy_bandwidth;
  config.fuzzy_kernel = kernel;
  config.loss = core::LossConfig::quantile(0.5);
  if (monotonic_constraints) config.monotonic_constraints = std::move(*monotonic_constraints);

  QuantileSetState state;
  state.n_threads = n_threads;
  state.config = std::move(config);
  state.quantiles = std::move(quantiles);
  state.backend = std::move(backend);
  return state;
}

const core::QuantileRegressorSet& fitted_quantile_set(const QuantileSetState& self) {
  return fitted_or_raise(self.fitted, "QuantileRegressorSet is not fitted");
}

std::string quantile_set_dumps(const QuantileSetState& self) {
  const core::QuantileRegressorSet& set = fitted_quantile_set(self);
  return engine_call([&] { return core::quantile_set_json(set); });
}

QuantileSetState quantile_set_loads(std::string payload) {
  core::QuantileRegressorSet set = engine_call([&] { return core::load_quantile_set_text(payload); });
  QuantileSetState state;
  state.config = core::default_training_config();
  state.quantiles = set.quantiles;
  state.backend = set.backend ? set.backend->selected : "cpu";
  state.fitted = std::move(set);
  return state;
}

}  // namespace vantrel::py::boosting

#include "vantrel/core/booster/fit.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include <tbb/parallel_for.h>

#include "booster/tree_options.hpp"
#include "vantrel/core/artifacts/artifacts.hpp"
#include "vantrel/core/booster/backend.hpp"
#include "vantrel/core/booster/predict.hpp"
#include "vantrel/core/data/dataset.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/core/interrupt.hpp"
#include "vantrel/core/graph_regularization.hpp"
#include "vantrel/core/loss/regression_loss.hpp"
#include "vantrel/core/profile.hpp"
#include "vantrel/core/tree/builder/build.hpp"
#include "vantrel/core/tree/builder/settings.hpp"
#include "vantrel/core/tree/routing.hpp"
#include "vantrel/core/utilities.hpp"

namespace vantrel::core {

BoostedRegressor build_regressor(TrainingConfig config, std::optional<std::string_view> backend_name) {
  std::vector<accel::AcceleratorOperation> ops{accel::AcceleratorOperation::Dense};
  if (config.graph_leaf_smoothing) ops.push_back(accel::AcceleratorOperation::CsrDiffusion);
  BackendSelection selection = core::select_backend_for_operations(backend_name, ops);
  return BoostedRegressor{std::move(config), std::move(selection)};
}

std::vector<SplitterKind> resolve_splitters(const TrainingConfig& config, std::size_t rows) {
  const bool histogram = config.monotonic_constraints.empty() && rows >= 2048 && !config.fuzzy &&
                         config.loss.is_squared_error() && config.leaf_predictor == LeafPredictorKind::Constant;
  const SplitterKind resolved = histogram ? SplitterKind::axis_histogram(512) : SplitterKind::axis();
  std::vector<SplitterKind> out;
  if (config.splitters.empty()) return {resolved};
  out.reserve(config.splitters.size());
  for (const SplitterKind& k : config.splitters) out.push_back(k.is(SplitterTag::Auto) ? resolved : k);
  return out;
}

namespace {

void validate_constraints(const TrainingConfig& config, const Dataset& dataset) {
  const auto& mono = config.monotonic_constraints;
  if (!mono.empty()) {
    if (mono.size() != dataset.cols()) {
      throw_invalid_input("monotonic_constraints has length " + std::to_string(mono.size()) + ", but X has " +
                          std::to_string(dataset.cols()) + " features");
    }
    for (const std::int8_t c : mono) {
      if (c != -1 && c != 0 && c != 1) throw_invalid_input("monotonic_constraints values must be -1, 0, or 1");
    }
    if (config.leaf_predictor != LeafPredictorKind::Constant) {
      throw_invalid_input("monotonic constraints currently require constant leaves");
    }
    if (config.fuzzy) throw_invalid_input("monotonic constraints currently require hard routing");
    for (const SplitterKind& k : config.splitters) {
      if (!k.is(SplitterTag::Auto) && !k.is(SplitterTag::Axis) && !k.is(SplitterTag::AxisHistogram)) {
        throw_invalid_input("monotonic constraints currently support only axis splitters");
      }
    }
  }
  const std::size_t features = dataset.cols() + dataset.sparse_set_count();
  for (const auto& group : config.interaction_constraints) {
    if (group.empty()) throw_invalid_input("interaction constraint groups must not be empty");
    for (const std::size_t f : group) {
      if (f >= features) throw_invalid_input("interaction constraint feature index out of range");
    }
    for (std::size_t i = 1; i < group.size(); ++i) {
      if (!(group[i - 1] < group[i])) throw_invalid_input("interaction constraint groups must be sorted and deduplicated");
    }
  }
  const std::size_t rows = dataset.rows();
  if (const auto& reg = config.graph_split_regularization) {
    if (reg->graph.node_count != rows) {
      throw_invalid_input("graph split regularization node_count " + std::to_string(reg->graph.node_count) +
                          " must match training row count " + std::to_string(rows));
    }
    if (!detail::finite_non_negative(reg->lambda)) {
      throw_invalid_input("graph split regularization lambda must be finite and non-negative");
    }
  }
  detail::check_graph_leaf_smoothing(config, rows);
}

}  // namespace

std::vector<double> validate_regressor_fit(const TrainingConfig& config, const Dataset& dataset,
                                           std::span<const double> y,
                                           std::optional<std::span<const double>> sample_weight) {
  if (!std::isfinite(config.learning_rate)) throw_invalid_input("learning_rate must be finite");
  if (dataset.rows() != y.size()) throw_invalid_input("X row count must match y length");
  if (any_non_finite(y)) throw_invalid_input("targets must be finite");
  if (config.loss.kind() == LossKind::LogL2) {
    // Refused only when y + offset <= 0 holds for some target; a NaN offset is left to the offset check.
    const double offset = config.loss.log_l2_offset();
    if (std::any_of(y.begin(), y.end(), [offset](double v) { return v + offset <= 0.0; })) {
      throw_invalid_input("log_l2 targets must be greater than -offset");
    }
  }
  std::vector<double> weights = resolve_sample_weights(sample_weight, y.size());
  validate_loss_for_fit(config.loss, config.leaf_predictor == LeafPredictorKind::Constant);
  validate_constraints(config, dataset);
  return weights;
}

Model fit_regressor(const BoostedRegressor& regressor, const Dataset& dataset, std::span<const double> y,
                    std::optional<std::span<const double>> sample_weight) {
  // Whether to profile is decided here, once, on the calling thread; workers only add to this fit's
  // own counters.
  FitProfile profile = FitProfile::from_environment();
  const auto started = std::chrono::steady_clock::now();
  const TrainingConfig& config = regressor.config;

  std::vector<double> weights = validate_regressor_fit(config, dataset, y, sample_weight);
  const std::vector<SplitterKind> splitters = resolve_splitters(config, dataset.rows());
  const bool log_l2 = config.loss.kind() == LossKind::LogL2;
  std::vector<double> z = log_l2 ? transform_log_l2_targets(y, config.loss.log_l2_offset())
                                 : std::vector<double>(y.begin(), y.end());
  const double init = initial_prediction(config.loss, z, std::span<const double>(weights));

  const std::size_t n = dataset.rows();
  const bool constant = config.leaf_predictor == LeafPredictorKind::Constant;
  const bool grows = config.n_estimators > 0 && !(config.max_depth == 0 && constant);
  Model model;
  detail::fill_model_header(model, config.learning_rate, dataset);
  model.init_prediction = init;
  model.training_config = training_config_metadata(config, regressor.backend);
  model.training_config->splitters = splitters;
  model.prediction_transform = log_l2 ? PredictionTransform::Expm1 : PredictionTransform::Identity;

  const TreeBuilderSettings settings = tree_builder_settings(config, splitters);
  TreeBuilderContext context = profile_time(profile, FitProfileStage::Context,
                                            [&] { return build_tree_context(dataset, settings); });
  context.unit_weights = std::all_of(weights.begin(), weights.end(), [](double w) { return w == 1.0; });
  if (grows) {
    // Working vectors, allocated once for every round.
    std::vector<double> predictions(n, init);
    std::vector<double> residuals(n, 0.0);
    TreeWorkspace workspace(context, n);
    model.trees.reserve(detail::reserved_rounds(config.n_estimators));
    model.training_history.reserve(detail::reserved_rounds(config.n_estimators));
    const bool direct = constant && !config.fuzzy && config.loss.is_squared_error() &&
                        config.monotonic_constraints.empty() && !config.graph_leaf_smoothing;
    for (std::uint64_t round = 1; round <= config.n_estimators; ++round) {
      interruption_point();
      {
        StageTimer t(profile, FitProfileStage::Residual);
        compute_residuals(config.loss, z, predictions, residuals);
      }
      Tree tree;
      {
        StageTimer t(profile, FitProfileStage::TreeFit);
        // Direct: each leaf writes its rows' updated predictions (v * lr + p) into the workspace.
        tree.root = direct ? fit_tree_in(workspace, settings, dataset, residuals, weights, context, true, &profile,
                                         predictions, config.learning_rate)
                           : fit_tree_in(workspace, settings, dataset, residuals, weights, context, false, &profile);
      }
      std::vector<double>& outputs = workspace.row_values();
      if (!direct && config.graph_leaf_smoothing) {
        apply_graph_leaf_smoothing(tree, dataset, *config.graph_leaf_smoothing, regressor.backend.selected);
      }
      {
        StageTimer t(profile, FitProfileStage::PredUpdate);
        if (!direct) {
          tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t i = r.begin(); i < r.end(); ++i) outputs[i] = evaluate_node_dataset(tree.root, dataset, i);
          });
        }
        if (direct) {
          std::swap(predictions, outputs);
        } else {
          add_scaled_tree_output(predictions, std::span<const double>(outputs.data(), n), config.learning_rate);
        }
      }
      model.trees.push_back(std::move(tree));
      const auto [sse, wsum] = weighted_squared_error_sums(predictions, z, weights);
      const double rmse = wsum > 0.0 ? std::sqrt(sse / wsum) : 0.0;
      model.training_history.push_back(TrainingMetric{round, "train/rmse", rmse});
    }
  }
  print_fit_profile(profile, "booster_fit",
                    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started));
  check_fitted_model_is_finite(model);
  return model;
}

}  // namespace vantrel::core

#include "vantrel/core/booster/classifier.hpp"

#include <algorithm>
#include <deque>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include <tbb/task_group.h>

#include "booster/classifier_rounds.hpp"
#include "booster/tree_options.hpp"
#include "vantrel/core/booster/backend.hpp"
#include "vantrel/core/booster/classifier_kernels.hpp"
#include "vantrel/core/booster/predict.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/core/interrupt.hpp"
#include "vantrel/core/objectives/log_loss.hpp"
#include "vantrel/core/tree/builder/build.hpp"
#include "vantrel/core/tree/builder/settings.hpp"
#include "vantrel/core/utilities.hpp"

namespace vantrel::core {

namespace {

// The raw-score matrix and its gradient pairs grow with rows x classes (24 bytes per score, some 26 GB
// at this bound). A stray target such as 1e15 asks for far more; such a class count is refused up front
// rather than left to the allocator, which on an overcommitting system kills the process instead of failing.
constexpr std::uint64_t kMaxClassifierScores = std::uint64_t{1} << 30;

void check_classifier_config(const ClassifierConfig& c, const Dataset& dataset) {
  detail::check_tree_options(c, dataset);
  for (const double w : c.class_weights) {
    if (!detail::finite_non_negative(w)) throw_invalid_input("class_weights must be finite and non-negative");
  }
}

// K = max(class_count, 1 + largest class id among the finite targets); m = 0 when a finite target is
// 2^64 or more (refused later with the target checks).
std::uint64_t settle_class_count(const ClassifierConfig& c, std::span<const double> y) {
  std::uint64_t m = 0;
  bool any_finite = false;
  bool too_large = false;
  std::uint64_t largest = 0;
  for (const double t : y) {
    if (!std::isfinite(t)) continue;
    any_finite = true;
    if (t >= 18446744073709551616.0) too_large = true;
    largest = std::max(largest, class_index(t));
  }
  if (any_finite && !too_large) m = largest + 1;
  return std::max<std::uint64_t>(c.class_count, m);
}

void check_targets(std::span<const double> y, std::uint64_t k) {
  if (y.empty()) throw_invalid_input("classifier targets must not be empty");
  for (const double t : y) {
    if (!std::isfinite(t) || !(t >= 0.0) || std::trunc(t) != t) {
      throw_invalid_input("classifier targets must be finite non-negative integer class ids");
    }
    if (class_index(t) >= k || t >= 18446744073709551616.0) throw_invalid_input("classifier target class id is out of range");
  }
  const std::uint64_t first = class_index(y.front());
  const bool two = std::any_of(y.begin(), y.end(), [&](double t) { return class_index(t) != first; });
  if (!two) throw_invalid_input("classifier targets must contain at least two classes");
}

TreeBuilderSettings classifier_tree_settings(const ClassifierConfig& c) {
  TrainingConfig t;
  t.tree_options() = c.tree_options();
  t.loss = LossConfig::l2();
  return tree_builder_settings(t, c.splitters);
}

ClassifierTrainingConfigMetadata classifier_metadata(const ClassifierBooster& b, std::uint64_t k) {
  const ClassifierConfig& c = b.config;
  ClassifierTrainingConfigMetadata m;
  m.backend = b.backend;
  m.tree_options() = c.tree_options();
  m.objective = c.objective;
  m.class_count = static_cast<std::size_t>(k);
  m.class_weights = c.class_weights;
  m.graph_leaf_smoothing = c.graph_leaf_smoothing;
  return m;
}

// The multi-class gradients from the accelerator's softmax, or nothing when it declines.
std::optional<std::vector<GradientPair>> accelerated_multiclass_gradients(const BackendSelection& selection,
                                                                         std::span<const double> raw,
                                                                         std::span<const double> y,
                                                                         std::span<const double> weights,
                                                                         std::size_t k) {
  const auto probabilities = accelerated_row_softmax(selection, raw, y.size(), k);
  if (!probabilities) return std::nullopt;
  return multiclass_gradients_from_probabilities(*probabilities, y, weights, k);
}

std::optional<MetricValue> accelerated_multiclass_logloss(const BackendSelection& selection,
                                                          std::span<const double> raw, std::span<const double> y,
                                                          std::size_t k) {
  const auto probabilities = accelerated_row_softmax(selection, raw, y.size(), k);
  if (!probabilities) return std::nullopt;
  double sum = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double p = (*probabilities)[i * k + static_cast<std::size_t>(y[i])];
    sum += std::log(std::min(1.0, std::max(1e-15, p)));
  }
  return MetricValue{"logloss", -sum / static_cast<double>(y.size())};
}

// One task running beside the fit's own work; waited for before anything it reads is rewritten, and
// on every way out of the fit.
class BackgroundTask {
 public:
  BackgroundTask() = default;
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;
  ~BackgroundTask() {
    try {
      group_.wait();
    } catch (...) {  // the fit is already failing with its own error
    }
  }
  template <class F>
  void run(F&& f) {
    group_.run(std::forward<F>(f));
  }
  void wait() { group_.wait(); }

 private:
  tbb::task_group group_;
};

ClassifierModel fit_classifier_unchecked_memory(const ClassifierBooster& booster, const Dataset& dataset,
                                                std::span<const double> y,
                                                std::optional<std::span<const double>> sample_weight) {
  const ClassifierConfig& c = booster.config;
  check_classifier_config(c, dataset);
  detail::check_graph_leaf_smoothing(c, dataset.rows());
  const std::size_t n = dataset.rows();
  if (n != y.size()) throw_invalid_input("X row count must match y length");

  const std::uint64_t k = settle_class_count(c, y);
  if (c.objective == ClassificationObjective::BinaryLogLoss && k != 2) {
    throw_invalid_input("binary_logloss requires exactly two classes");
  }
  if (c.objective == ClassificationObjective::MulticlassLogLoss && k < 2) {
    throw_invalid_input("multiclass_logloss requires at least two classes");
  }
  if (k > kMaxClassifierScores || static_cast<unsigned __int128>(k) * n > kMaxClassifierScores) {
    throw_invalid_input("classifier class count " + std::to_string(k) + " is too large for " + std::to_string(n) +
                        " training rows");
  }
  if (!c.class_weights.empty() && c.class_weights.size() != k) {
    throw_invalid_input("class_weights has length " + std::to_string(c.class_weights.size()) +
                        ", but classifier has " + std::to_string(k) + " classes");
  }
  std::vector<double> class_values = class_index_values(0, k);
  check_targets(y, k);
  const std::vector<double> sample = resolve_sample_weights(sample_weight, n);
  const std::vector<double> row_weights =
      c.class_weights.empty() ? sample : class_weighted_sample_weights(sample, y, c.class_weights);

  const auto objective = make_classification_objective(c.objective, static_cast<std::size_t>(k));
  const std::vector<double> init = objective->initial_scores(y, std::span<const double>(row_weights));
  const std::size_t width = objective->output_width();
  std::vector<double> raw(n * width);
  fill_rows_with(raw, init);

  const TreeBuilderSettings settings = classifier_tree_settings(c);
  const TreeBuilderContext context = build_tree_context(dataset, settings);
  TreeWorkspace workspace(context, n);

  ClassifierModel model;
  detail::fill_model_header(model, c.learning_rate, dataset);
  model.objective = c.objective;
  model.init_margins = init;
  model.class_values = std::move(class_values);
  model.training_config = classifier_metadata(booster, k);
  model.trees.reserve(detail::reserved_rounds(c.n_estimators));

  const bool multiclass = c.objective == ClassificationObjective::MulticlassLogLoss;
  // Where the builder's per-row leaf values are the routed ones, the training rows are not routed again.
  const bool direct = builder_row_values_match_routing(c.leaf_predictor, c.fuzzy, c.graph_leaf_smoothing.has_value());
  std::vector<double> routed;
  auto fit_one_tree = [&](std::span<const double> targets, std::span<const double> weights) {
    Tree tree;
    tree.root = fit_tree_in(workspace, settings, dataset, targets, weights, context, direct, nullptr);
    if (c.graph_leaf_smoothing) {
      apply_graph_leaf_smoothing(tree, dataset, *c.graph_leaf_smoothing, booster.backend.selected);
    }
    return tree;
  };
  auto tree_outputs = [&](const Tree& tree) -> std::span<const double> {
    if (direct) return {workspace.row_values().data(), n};
    routed = tree_row_values(tree.root, dataset);
    return routed;
  };
  auto record_metric = [&](std::uint64_t round, double logloss) {
    model.training_history.push_back({round, "train/logloss", logloss});
  };
  model.training_history.reserve(detail::reserved_rounds(c.n_estimators));

  if (multiclass && booster.backend.selected != "cpu") {
    // The accelerator's softmax (or the objective's, when it declines) per round, as the objective defines it.
    std::vector<double> targets(n), weights(n);
    for (std::uint64_t round = 1; round <= c.n_estimators; ++round) {
      interruption_point();
      std::optional<std::vector<GradientPair>> pairs =
          accelerated_multiclass_gradients(booster.backend, raw, y, row_weights, width);
      if (!pairs) pairs = objective->gradients(y, raw, std::span<const double>(row_weights), std::nullopt);
      std::vector<Tree> round_trees;
      round_trees.reserve(width);
      for (std::size_t out = 0; out < width; ++out) {
        newton_step_targets(*pairs, width, out, targets, weights);
        Tree tree = fit_one_tree(targets, weights);
        detail::add_tree_to_column(raw, width, out, tree_outputs(tree), c.learning_rate);
        round_trees.push_back(std::move(tree));
      }
      model.trees.push_back(std::move(round_trees));
      std::optional<MetricValue> metric = accelerated_multiclass_logloss(booster.backend, raw, y, width);
      if (!metric) metric = objective->evaluate(y, raw, std::nullopt);
      model.training_history.push_back({round, "train/" + metric->name, metric->value});
    }
    return model;
  }

  // Each round's trees read the Newton targets of the scores at the round's start; the pass that
  // applies a round's last tree also forms the next round's targets and each row's probability, from
  // which the round's log-loss is summed while the next round's trees grow.
  const detail::ClassifierRowWeights unit_or_weights = detail::classifier_row_weights(row_weights);
  std::vector<double> targets(n * width), weights(n * width), probabilities(n);
  // A deque: the background task keeps writing the previous round's entry while the next is added.
  std::deque<double> logloss;
  if (multiclass) {
    detail::multiclass_round_pass(raw, width, y, unit_or_weights, targets, weights, {});
  } else {
    detail::binary_newton_targets(raw, y, unit_or_weights, targets, weights);
  }
  {
    BackgroundTask metric;
    for (std::uint64_t round = 1; round <= c.n_estimators; ++round) {
      interruption_point();
      const bool last = round == c.n_estimators;
      std::vector<Tree> round_trees;
      round_trees.reserve(width);
      for (std::size_t out = 0; out < width; ++out) {
        const std::span<const double> class_targets(targets.data() + out * n, n);
        const std::span<const double> class_weights(weights.data() + out * n, n);
        round_trees.push_back(fit_one_tree(class_targets, class_weights));
        if (multiclass) detail::add_tree_to_column(raw, width, out, tree_outputs(round_trees.back()), c.learning_rate);
      }
      const std::span<double> next_targets = last ? std::span<double>() : std::span<double>(targets);
      const std::span<double> next_weights = last ? std::span<double>() : std::span<double>(weights);
      metric.wait();  // the previous round's log-loss still reads the probabilities
      if (multiclass) {
        detail::multiclass_round_pass(raw, width, y, unit_or_weights, next_targets, next_weights, probabilities);
      } else {
        detail::binary_update_round(raw, tree_outputs(round_trees.back()), c.learning_rate, y, unit_or_weights,
                                    next_targets, next_weights, probabilities);
      }
      model.trees.push_back(std::move(round_trees));
      double& value = logloss.emplace_back(0.0);
      metric.run([&value, &probabilities, y, multiclass] {
        value = multiclass ? detail::multiclass_logloss_in_place(probabilities)
                           : detail::binary_logloss_in_place(probabilities, y);
      });
    }
    metric.wait();
  }
  std::uint64_t round = 0;
  for (const double value : logloss) record_metric(++round, value);
  return model;
}

}  // namespace

std::vector<accel::AcceleratorOperation> classifier_operation_set(ClassificationObjective objective,
                                                                  bool graph_smoothing) {
  std::vector<accel::AcceleratorOperation> ops{accel::AcceleratorOperation::Dense};
  if (objective == ClassificationObjective::MulticlassLogLoss) ops.push_back(accel::AcceleratorOperation::CsrRowSoftmax);
  if (graph_smoothing) ops.push_back(accel::AcceleratorOperation::CsrDiffusion);
  return ops;
}

ClassifierBooster build_classifier(ClassifierConfig config, std::optional<std::string_view> backend_name) {
  const auto ops = classifier_operation_set(config.objective, config.graph_leaf_smoothing.has_value());
  BackendSelection selection = core::select_backend_for_operations(backend_name, ops);
  return {std::move(config), std::move(selection)};
}

ClassifierModel fit_classifier(const ClassifierBooster& booster, const Dataset& dataset, std::span<const double> y,
                               std::optional<std::span<const double>> sample_weight) {
  try {
    return fit_classifier_unchecked_memory(booster, dataset, y, sample_weight);
  } catch (const std::bad_alloc&) {
    throw_invalid_input("classifier fit could not allocate memory for its scores and trees");
  }
}

}  // namespace vantrel::core

#include "vantrel/core/booster/ranker.hpp"

#include <cmath>
#include <new>
#include <string>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "booster/classifier_accelerator.hpp"
#include "booster/tree_options.hpp"
#include "vantrel/core/booster/backend.hpp"
#include "vantrel/core/booster/classifier_kernels.hpp"
#include "vantrel/core/booster/predict.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/core/interrupt.hpp"
#include "vantrel/core/objectives/ranking.hpp"
#include "vantrel/core/tree/builder/build.hpp"
#include "vantrel/core/tree/builder/settings.hpp"
#include "vantrel/core/tree/routing.hpp"
#include "vantrel/core/utilities.hpp"

namespace vantrel::core {

namespace {

void check_ranker_config(const RankerConfig& c, const Dataset& dataset) {
  detail::check_tree_options(c, dataset);
  detail::check_graph_leaf_smoothing(c, dataset.rows());
}

TreeBuilderSettings ranker_tree_settings(const RankerConfig& c) {
  TrainingConfig t;
  t.tree_options() = c.tree_options();
  t.loss = LossConfig::l2();
  return tree_builder_settings(t, c.splitters);
}

RankerTrainingConfigMetadata ranker_metadata(const Ranker& r) {
  const RankerConfig& c = r.config;
  RankerTrainingConfigMetadata m;
  m.backend = r.backend;
  m.tree_options() = c.tree_options();
  m.objective = c.objective;
  m.graph_leaf_smoothing = c.graph_leaf_smoothing;
  return m;
}

}  // namespace

// The pairs go in calls of at most kRankerPairsPerCall, each with its own embedding list, so the
// embedding ids of a call never approach the 32 bits the kernels index with, however many pairs there are.

std::vector<double> accelerated_pair_probabilities(std::span<const double> targets, std::span<const double> raw,
                                                   OptionalGroups groups, const BackendSelection& selection,
                                                   std::size_t pairs_per_call) {
  if (pairs_per_call == 0 || pairs_per_call > kRankerPairsPerCall) pairs_per_call = kRankerPairsPerCall;
  const auto ranges = ranking_group_ranges(groups, targets.size());
  std::vector<double> probabilities;
  probabilities.reserve(ranking_pair_count(targets, ranges));
  std::vector<float> embeddings;  // two columns per embedding
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  auto flush = [&] {
    if (pairs.empty()) return;
    const auto scores = classifier_bridge::pair_scores(
        selection, accel::MatrixView<float>{embeddings, embeddings.size() / 2, 2}, pairs);
    probabilities.insert(probabilities.end(), scores.begin(), scores.end());
    embeddings.clear();
    pairs.clear();
  };
  for (const auto& [start, end] : ranges) {
    for (std::size_t i = start; i < end; ++i) {
      for (std::size_t j = start; j < end; ++j) {
        if (!(targets[j] < targets[i])) continue;
        const std::size_t id = embeddings.size() / 2;
        embeddings.insert(embeddings.end(), {static_cast<float>(raw[j]), 1.0f, 1.0f, -static_cast<float>(raw[i])});
        pairs.emplace_back(id, id + 1);
        if (pairs.size() == pairs_per_call) flush();
      }
    }
  }
  flush();
  return probabilities;
}

namespace {

RankerModel fit_ranker_unchecked_memory(const Ranker& ranker, const Dataset& dataset, std::span<const double> y,
                                        std::span<const std::uint64_t> group_sizes,
                                        std::optional<std::span<const double>> sample_weight) {
  const RankerConfig& c = ranker.config;
  check_ranker_config(c, dataset);
  const std::size_t n = dataset.rows();
  if (n != y.size()) throw_invalid_input("X row count must match y length");
  validate_ranking_targets(y);
  validate_ranking_groups(group_sizes, n);
  const std::vector<double> weights = resolve_sample_weights(sample_weight, n);
  const auto objective = make_ranking_objective(c.objective);
  const double init = objective->initial_scores(y, std::span<const double>(weights)).front();
  std::vector<double> scores(n, init);

  const TreeBuilderSettings settings = ranker_tree_settings(c);
  const TreeBuilderContext context = build_tree_context(dataset, settings);
  TreeWorkspace workspace(context, n);

  RankerModel model;
  detail::fill_model_header(model, c.learning_rate, dataset);
  model.objective = c.objective;
  model.init_score = init;
  model.training_config = ranker_metadata(ranker);
  model.trees.reserve(detail::reserved_rounds(c.n_estimators));

  const bool lambdarank = c.objective == RankingObjective::LambdaRank;
  // Where the builder's per-row leaf values are the routed ones, the training rows are not routed again.
  const bool direct = builder_row_values_match_routing(c.leaf_predictor, c.fuzzy, c.graph_leaf_smoothing.has_value());
  std::vector<double> targets(n), tree_weights(n);
  for (std::uint64_t round = 1; round <= c.n_estimators; ++round) {
    interruption_point();
    const auto pairs = ranking_gradients_dispatch(lambdarank, y, scores, std::span<const double>(weights), group_sizes,
                                                  ranker.backend);
    newton_step_targets(pairs, 1, 0, targets, tree_weights);
    Tree tree;
    tree.root = fit_tree_in(workspace, settings, dataset, targets, tree_weights, context, direct, nullptr);
    if (c.graph_leaf_smoothing) apply_graph_leaf_smoothing(tree, dataset, *c.graph_leaf_smoothing, ranker.backend.selected);
    if (direct) {
      add_scaled_tree_output(scores, std::span<const double>(workspace.row_values().data(), n), c.learning_rate);
    } else {
      add_scaled_tree_output(scores, tree_row_values(tree.root, dataset), c.learning_rate);
    }
    model.trees.push_back(std::move(tree));
    const RankingMetrics m = compute_ranking_metrics(y, scores, group_sizes);
    model.training_history.push_back({round, "train/ndcg", m.ndcg});
    model.training_history.push_back({round, "train/map", m.map});
    model.training_history.push_back({round, "train/mrr", m.mrr});
  }
  return model;
}

void check_ranker_input(const RankerModel& model, const Dataset& dataset) {
  if (dataset.cols() != model.feature_count) {
    throw_invalid_input("X has " + std::to_string(dataset.cols()) + " features, but model expects " +
                        std::to_string(model.feature_count));
  }
  if (!dataset.has_sparse_sets() && ranker_requires_sparse_sets(model)) {
    throw_invalid_input("prediction requires sparse_sets for a model with list-valued sparse splits");
  }
}

std::vector<double> cpu_scores(const RankerModel& model, const Dataset& dataset) {
  std::vector<double> out(dataset.rows());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, out.size(), 1024), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      double sum = -0.0;
      for (const Tree& tree : model.trees) sum += evaluate_node_dataset(tree.root, dataset, i) * model.learning_rate;
      out[i] = model.init_score + sum;
    }
  });
  return out;
}

}  // namespace

Ranker build_ranker(RankerConfig config, std::optional<std::string_view> backend_name) {
  std::vector<accel::AcceleratorOperation> ops{accel::AcceleratorOperation::Dense, accel::AcceleratorOperation::PairScoring};
  if (config.graph_leaf_smoothing) ops.push_back(accel::AcceleratorOperation::CsrDiffusion);
  BackendSelection selection = core::select_backend_for_operations(backend_name, ops);
  return {std::move(config), std::move(selection)};
}

RankerModel fit_ranker(const Ranker& ranker, const Dataset& dataset, std::span<const double> y,
                       std::span<const std::uint64_t> group_sizes,
                       std::optional<std::span<const double>> sample_weight) {
  try {
    return fit_ranker_unchecked_memory(ranker, dataset, y, group_sizes, sample_weight);
  } catch (const std::bad_alloc&) {
    throw_invalid_input("ranker fit could not allocate memory for its ranking pairs");
  }
}

std::vector<GradientPair> ranking_gradients_dispatch(bool lambdarank, std::span<const double> targets,
                                                     std::span<const double> raw, OptionalWeights weights,
                                                     OptionalGroups groups, const BackendSelection& selection) {
  std::size_t count = 0;
  if (selection.selected != "cpu") {
    // Malformed groups are left to ranking_gradients, which reports its checks in their order.
    try {
      count = ranking_pair_count(targets, ranking_group_ranges(groups, targets.size()));
    } catch (const ModelError&) {
      count = 0;
    }
  }
  if (count >= 16384) {
    {
      const auto probabilities = accelerated_pair_probabilities(targets, raw, groups, selection);
      return ranking_gradients(targets, raw, weights, groups, lambdarank, std::span<const double>(probabilities));
    }
  }
  return ranking_gradients(targets, raw, weights, groups, lambdarank);
}

bool ranker_requires_sparse_sets(const RankerModel& model) {
  for (const Tree& tree : model.trees) {
    if (node_uses_sparse_list(tree.root)) return true;
  }
  return false;
}

std::vector<double> predict_ranker_scores(const RankerModel& model, const Dataset& dataset) {
  if (model.training_config && model.training_config->backend) {
    return predict_ranker_scores_accelerated(model, dataset, *model.training_config->backend);
  }
  check_ranker_input(model, dataset);
  return cpu_scores(model, dataset);
}

std::vector<double> predict_ranker_scores_accelerated(const RankerModel& model, const Dataset& dataset,
                                                      const BackendSelection& selection) {
  check_ranker_input(model, dataset);
  const std::size_t n = dataset.rows();
  const std::size_t trees = model.trees.size();
  const bool large = static_cast<unsigned __int128>(n) * (trees + 1) > 16383;
  if (selection.selected == "cpu" || trees == 0 || !large) return cpu_scores(model, dataset);
  return ranker_dense_scores(model, dataset, selection);
}

std::vector<double> ranker_dense_scores(const RankerModel& model, const Dataset& dataset,
                                        const BackendSelection& selection) {
  check_ranker_input(model, dataset);
  const std::size_t n = dataset.rows();
  const std::size_t trees = model.trees.size();
  auto rows = accel::Matrix<float>::filled(n, trees + 1);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1024), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      const std::span<float> row = rows.row(i);
      row[0] = static_cast<float>(model.init_score);
      for (std::size_t t = 0; t < trees; ++t) {
        row[t + 1] = static_cast<float>(model.learning_rate * evaluate_node_dataset(model.trees[t].root, dataset, i));
      }
    }
  });
  const std::vector<float> weights(trees + 1, 1.0f);
  const std::vector<float> biases{0.0f};
  const auto outputs = classifier_bridge::dense_layer(selection, rows.view(), weights, biases);
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = outputs.row(i)[0];
  return out;
}

RankingMetrics compute_ranker_metrics(const RankerModel& model, const Dataset& dataset, std::span<const double> targets,
                                      std::span<const std::uint64_t> group_sizes) {
  const auto scores = predict_ranker_scores(model, dataset);
  return compute_ranking_metrics(targets, scores, group_sizes);
}

}  // namespace vantrel::core

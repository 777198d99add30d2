#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "vantrel/core/config/loss_config.hpp"
#include "vantrel/core/graph_regularization.hpp"
#include "vantrel/core/tree/fuzzy_kernel.hpp"

namespace vantrel::core {

// Variant index = JSON variant index.
enum class SplitterTag : std::uint8_t { Auto, Axis, AxisHistogram, Diagonal2D, Gaussian2D, Periodic, SparseSet };

// One split search of the tree builder. `Auto` is resolved by the fit; a model never records it.
struct SplitterKind {
  SplitterTag tag = SplitterTag::Auto;
  std::size_t bins = 0;  // AxisHistogram only
  double period = 0.0;   // Periodic only

  static SplitterKind auto_() { return {SplitterTag::Auto, 0, 0.0}; }
  static SplitterKind axis() { return {SplitterTag::Axis, 0, 0.0}; }
  static SplitterKind axis_histogram(std::size_t bins) { return {SplitterTag::AxisHistogram, bins, 0.0}; }
  static SplitterKind diagonal_2d() { return {SplitterTag::Diagonal2D, 0, 0.0}; }
  static SplitterKind gaussian_2d() { return {SplitterTag::Gaussian2D, 0, 0.0}; }
  static SplitterKind periodic(double period) { return {SplitterTag::Periodic, 0, period}; }
  static SplitterKind sparse_set() { return {SplitterTag::SparseSet, 0, 0.0}; }

  bool is(SplitterTag t) const { return tag == t; }
  friend bool operator==(const SplitterKind& a, const SplitterKind& b) {
    if (a.tag != b.tag) return false;
    if (a.tag == SplitterTag::AxisHistogram) return a.bins == b.bins;
    if (a.tag == SplitterTag::Periodic) return a.period == b.period;
    return true;
  }
};

enum class LeafPredictorKind : std::uint8_t { Constant, Linear };

// The ensemble and tree options of every boosted model, in declaration (JSON) order. The
// regressor's, classifier's and ranker's configurations and the metadata records of fitted models
// all embed this one record; it is their base, so `config.max_depth` reads the same in each, and
// `tree_options()` copies the whole set from one to another.
struct TreeOptions {
  std::uint64_t n_estimators = 100;
  double learning_rate = 0.05;
  std::size_t max_depth = 4;
  std::size_t min_samples_leaf = 20;
  double min_gain = 1e-8;
  std::vector<SplitterKind> splitters{SplitterKind::auto_()};
  LeafPredictorKind leaf_predictor = LeafPredictorKind::Constant;
  std::vector<std::size_t> linear_leaf_features;
  double linear_lambda_l2 = 1.0;
  double constant_lambda_l2 = 0.0;
  bool fuzzy = false;
  double fuzzy_bandwidth = 0.0;
  FuzzyKernel fuzzy_kernel = FuzzyKernel::Linear;

  TreeOptions& tree_options() { return *this; }
  const TreeOptions& tree_options() const { return *this; }

  friend bool operator==(const TreeOptions&, const TreeOptions&) = default;
};

// Every setting of one boosted regression ensemble, in declaration (JSON) order. Not checked when
// built; the regressor's fit checks it.
struct TrainingConfig : TreeOptions {
  LossConfig loss;
  // One entry per dense column: -1 decreasing, 0 free, 1 increasing; empty = none.
  std::vector<std::int8_t> monotonic_constraints;
  // Groups of feature numbers (dense columns, then sparse-set columns counted after them).
  std::vector<std::vector<std::size_t>> interaction_constraints;
  std::optional<GraphSplitRegularization> graph_split_regularization;
  std::optional<GraphLeafSmoothing> graph_leaf_smoothing;

  friend bool operator==(const TrainingConfig&, const TrainingConfig&) = default;
};

TrainingConfig default_training_config();

}  // namespace vantrel::core

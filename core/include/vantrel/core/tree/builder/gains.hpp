#pragma once
// Per-loss leaf values and node losses, the interaction test and the scoring of one candidate split.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/core/tree/builder/candidate.hpp"
#include "vantrel/core/tree/builder/node_sums.hpp"
#include "vantrel/core/tree/builder/settings.hpp"

namespace vantrel::core {

class Dataset;

// Sums of 1, w, w*r, w*r^2 over the rows, in row order.
NodeSums node_sums(std::span<const double> residuals, std::span<const double> weights,
                   std::span<const RowIndex> rows);

// The constant value of a leaf over the rows (weighted median / alpha-quantile for L1 / Quantile,
// sum(w r) / (lambda + sum(w)) otherwise, from `sums` when given).
double constant_leaf_value(const TreeBuilderSettings& settings, std::span<const double> residuals,
                           std::span<const double> weights, std::span<const RowIndex> rows,
                           const std::optional<NodeSums>& sums);

// The node's loss under the configured loss.
double node_loss(const TreeBuilderSettings& settings, std::span<const double> residuals,
                 std::span<const double> weights, std::span<const RowIndex> rows);

// Whether splitting on `candidate_features` below a path that used `path_features` keeps every
// feature of the path inside one interaction group.
bool interaction_allowed(const TreeBuilderSettings& settings, std::span<const std::size_t> path_features,
                         std::span<const std::size_t> candidate_features);

// Routes the node's rows through the split (wrapped as Fuzzy when soft routing is on) and scores it:
// nothing when a side has fewer than min_samples_leaf rows, an axis split breaks its monotonic
// constraint, or graph regularization refuses it. Hard splits leave the weight arrays absent: the
// children's weights equal the node's at their rows.
std::optional<SplitCandidate> evaluate_split_candidate(const TreeBuilderSettings& settings, Split raw_split,
                                                       const Dataset& dataset, std::span<const double> residuals,
                                                       std::span<const double> weights,
                                                       std::span<const RowIndex> rows, double parent_loss);

// Scores a candidate whose split (already wrapped when soft routing is on), rows and weights are set,
// as evaluate_split_candidate does after routing.
std::optional<SplitCandidate> score_partitioned_candidate(const TreeBuilderSettings& settings, SplitCandidate c,
                                                          const Dataset& dataset, std::span<const double> residuals,
                                                          std::span<const double> weights, double parent_loss);

// For every graph node, the sum of its stored edge weights.
std::vector<double> graph_weight_sums(const CsrGraph& graph);

// Row lists as the loss services take them.
std::vector<std::size_t> widen_rows(std::span<const RowIndex> rows);

}  // namespace vantrel::core

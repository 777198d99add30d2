#pragma once
// A scored split of one node and the rule that decides between two of them.

#include <cstddef>
#include <optional>
#include <vector>

#include "vantrel/core/tree/builder/context.hpp"
#include "vantrel/core/tree/builder/histogram_cell.hpp"
#include "vantrel/core/tree/builder/node_sums.hpp"
#include "vantrel/core/tree/node.hpp"

namespace vantrel::core {

struct SplitCandidate {
  std::optional<NodeSums> left_sums;
  std::optional<NodeSums> right_sums;
  // The children's rows, owned by the candidate...
  std::vector<RowIndex> left_rows;
  std::vector<RowIndex> right_rows;
  // ...or, when set, already written into the node's scratch span: left rows first, this many of them,
  // then the right rows. Only the winning split of a search is partitioned this way.
  std::optional<std::size_t> scratch_left_count;
  // Per training row; absent means the child keeps the node's weights.
  std::optional<std::vector<double>> left_weights;
  std::optional<std::vector<double>> right_weights;
  std::optional<Histogram> left_histogram;
  std::optional<Histogram> right_histogram;
  Split split;
  std::optional<Node> left_leaf;
  std::optional<Node> right_leaf;
  double gain = 0.0;
};

// Whether a split with `gain` replaces a best split (`best_split`, `best_gain`); no best always loses.
bool candidate_beats(const Split& split, double gain, const Split* best_split, double best_gain);

// Replaces `best` with `candidate` when it wins by candidate_beats; otherwise drops the candidate.
void keep_better_candidate(std::optional<SplitCandidate>& best, SplitCandidate&& candidate);

// The width of a periodic interval: fmod(end - start, period), plus |period| when negative.
double periodic_interval_width(const Split::PeriodicInterval& interval);

}  // namespace vantrel::core

#include "vantrel/core/tree/builder/spatial_candidates.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <tbb/parallel_for.h>

#include "vantrel/core/data/dataset.hpp"
#include "vantrel/core/profile.hpp"
#include "vantrel/core/tree/builder/axis_candidates.hpp"
#include "vantrel/core/tree/builder/binning.hpp"
#include "vantrel/core/tree/builder/gains.hpp"
#include "vantrel/core/tree/routing.hpp"

namespace vantrel::core {

namespace {

constexpr std::pair<double, double> kDirections[] = {{1.0, 1.0}, {1.0, -1.0}, {-1.0, 1.0}};

bool coordinate_kind_allowed(const Dataset& dataset, std::size_t feature) {
  const auto& schema = dataset.feature_schema();
  if (!schema || feature >= schema->kinds.size()) return true;
  const auto tag = schema->kinds[feature].tag;
  return tag == FeatureKind::Tag::Numeric || tag == FeatureKind::Tag::Spatial;
}

bool pair_admitted(const NodeSearchInputs& in, std::size_t x_feature, std::size_t y_feature) {
  const std::size_t features[] = {x_feature, y_feature};
  if (!interaction_allowed(in.settings, in.path_features, features)) return false;
  return coordinate_kind_allowed(in.dataset, x_feature) && coordinate_kind_allowed(in.dataset, y_feature);
}

// Ascending by value in IEEE total order, equal values by row index.
void sort_pairs(std::vector<ValueRow>& pairs) {
  std::sort(pairs.begin(), pairs.end(), [](const ValueRow& a, const ValueRow& b) {
    const auto ka = total_order_key(a.first);
    const auto kb = total_order_key(b.first);
    return ka != kb ? ka < kb : a.second < b.second;
  });
}

// Neighbours yield a threshold only when they differ (a NaN never equals anything).
bool distinct_neighbours(double a, double b) { return !(a == b); }

std::vector<ValueRow> projection_pairs(const NodeSearchInputs& in, std::size_t x_feature, std::size_t y_feature,
                                       double normal_x, double normal_y) {
  std::vector<ValueRow> pairs;
  pairs.reserve(in.rows.size());
  for (const RowIndex r : in.rows) {
    const double v = normal_x * in.dataset.value(r, x_feature) + normal_y * in.dataset.value(r, y_feature);
    pairs.emplace_back(v, r);
  }
  sort_pairs(pairs);
  return pairs;
}

std::vector<ValueRow> distance_pairs(const NodeSearchInputs& in, std::size_t x_feature, std::size_t y_feature,
                                     std::pair<double, double> centre, bool squared) {
  std::vector<ValueRow> pairs;
  pairs.reserve(in.rows.size());
  for (const RowIndex r : in.rows) {
    const double dx = in.dataset.value(r, x_feature) - centre.first;
    const double dy = in.dataset.value(r, y_feature) - centre.second;
    const double d2 = dx * dx + dy * dy;
    const double v = squared ? d2 : std::sqrt(d2);
    if (std::isfinite(v)) pairs.emplace_back(v, r);
  }
  sort_pairs(pairs);
  return pairs;
}

// Scores every threshold between distinct neighbours by routing, keeping the earlier of equal gains.
template <class MakeSplit>
void score_thresholds(const NodeSearchInputs& in, const std::vector<ValueRow>& pairs, MakeSplit make_split,
                      std::optional<SplitCandidate>& best) {
  for (std::size_t i = 0; i + 1 < pairs.size(); ++i) {
    if (!distinct_neighbours(pairs[i].first, pairs[i + 1].first)) continue;
    const double midpoint = (pairs[i].first + pairs[i + 1].first) / 2.0;
    auto candidate = evaluate_split_candidate(in.settings, make_split(midpoint), in.dataset, in.residuals, in.weights,
                                              in.rows, in.parent_loss);
    if (candidate) keep_better_candidate(best, std::move(*candidate));
  }
}

// The L2 scan over sorted pairs. `make_split(a, b)` gives the split between neighbouring values a < b,
// or nothing when routing cannot put a row at a on the left and one at b on the right (two distances
// whose square roots round to one value); such a position is no candidate. Since routing is monotone in
// the sorted value, the rows up to the position are then exactly the rows the split sends left.
template <class MakeSplit>
std::optional<ScanCandidate> scan_pairs(const NodeSearchInputs& in, std::vector<ValueRow> pairs, MakeSplit make_split) {
  const std::size_t n = pairs.size();
  const std::size_t msl = std::max<std::size_t>(in.settings.min_samples_leaf, 1);
  if (n == 0 || n < 2 * msl) return std::nullopt;
  NodeSums total;
  for (const auto& [v, r] : pairs) total.add_row(in.weights[r], in.residuals[r]);
  const double parent = in.parent_loss == 0.0 ? sums_sse(total) : in.parent_loss;
  NodeSums left;
  std::optional<std::size_t> best_position;
  std::optional<Split> best_split;
  double best_gain = 0.0;
  NodeSums best_left;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    left.add_row(in.weights[pairs[i].second], in.residuals[pairs[i].second]);
    const std::size_t k = i + 1;
    if (!distinct_neighbours(pairs[i].first, pairs[i + 1].first) || k < msl || n - k < msl) continue;
    const double gain = two_way_gain(parent, left, total - left);
    if (!best_position || gain > best_gain + 1e-12) {
      std::optional<Split> split = make_split(pairs[i].first, pairs[i + 1].first);
      if (!split) continue;
      best_position = i;
      best_split = std::move(split);
      best_gain = gain;
      best_left = left;
    }
  }
  if (!best_position) return std::nullopt;
  ScanCandidate out;
  out.split = std::move(*best_split);
  out.gain = best_gain;
  out.position = *best_position;
  out.left_sums = best_left;
  out.right_sums = total - best_left;
  out.parent = parent;
  out.pairs = std::move(pairs);
  return out;
}

// A threshold t with (a <= t) and !(b <= t), the comparison routing makes: the midpoint of a < b unless
// rounding carried it onto b (neighbouring doubles) or out of range (overflow), then the largest double
// below b. Nothing when a and b are not ordered (a == b cannot be separated).
std::optional<double> separating_threshold(double a, double b) {
  const double midpoint = (a + b) / 2.0;
  if (a <= midpoint && !(b <= midpoint)) return midpoint;
  const double below = std::nextafter(b, -std::numeric_limits<double>::infinity());
  if (a <= below && !(b <= below)) return below;
  return std::nullopt;
}

void fold_scan(std::optional<ScanCandidate>& best, std::optional<ScanCandidate>&& candidate) {
  if (!candidate) return;
  if (!best || candidate_beats(candidate->split, candidate->gain, &best->split, best->gain)) best = std::move(candidate);
}

NodeSearchInputs node_inputs(const SplitSearchState& state) {
  return {state.in.settings, state.in.dataset, state.in.residuals, state.in.weights,
          state.in.rows,     state.parent_loss, state.in.path_features};
}

std::vector<std::pair<std::size_t, std::size_t>> coordinate_pairs(const Dataset& dataset) {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  if (dataset.cols() < 2) return pairs;
  const auto coordinates = coordinate_features(dataset);
  for (std::size_t a = 0; a < coordinates.size(); ++a) {
    for (std::size_t c = a + 1; c < coordinates.size(); ++c) {
      if (coordinates[c] > coordinates[a]) pairs.emplace_back(coordinates[a], coordinates[c]);
    }
  }
  return pairs;
}

// Runs `task(i)` for i in [0, count) on the worker pool, one task per index, results in index order.
template <class Result, class Task>
std::vector<Result> run_tasks(std::size_t count, Task task) {
  std::vector<Result> results(count);
  tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) { results[i] = task(i); });
  return results;
}

// Materialises the winning scan. The children's rows are the node's rows routed through the final
// split with the function prediction uses, in the scan's order, so the leaf value each row receives
// during the fit is the one the model gives it. A row whose distance overflowed has no pair; it lies
// outside every radius, so routing sends it right instead of it being dropped from the tree. Should
// routing ever disagree with the scan's cut, the children's sums and the gain follow the routed rows.
SplitCandidate materialize_scan(const NodeSearchInputs& in, const ScanCandidate& best, FitProfile& profile) {
  SplitCandidate candidate = materialize_projection_split(best.split, best.gain, best.left_sums, best.right_sums,
                                                          best.pairs, best.position, profile);
  StageTimer timer(profile, FitProfileStage::Materialize);
  std::vector<RowIndex> left, right;
  left.reserve(candidate.left_rows.size());
  right.reserve(in.rows.size() - candidate.left_rows.size());
  for (const auto& [v, r] : best.pairs) (goes_left_dataset(candidate.split, in.dataset, r) ? left : right).push_back(r);
  if (best.pairs.size() < in.rows.size()) {
    std::vector<bool> placed(in.dataset.rows(), false);
    for (const auto& [v, r] : best.pairs) placed[r] = true;
    for (const RowIndex r : in.rows) {
      if (!placed[r]) (goes_left_dataset(candidate.split, in.dataset, r) ? left : right).push_back(r);
    }
  }
  const bool agrees = left == candidate.left_rows && right.size() >= candidate.right_rows.size() &&
                      std::equal(candidate.right_rows.begin(), candidate.right_rows.end(), right.begin());
  if (agrees) {
    // The unplaced rows follow the scanned ones on the right; only they are missing from its sums.
    for (std::size_t k = candidate.right_rows.size(); k < right.size(); ++k) {
      if (candidate.right_sums) candidate.right_sums->add_row(in.weights[right[k]], in.residuals[right[k]]);
    }
  } else {
    candidate.left_sums = node_sums(in.residuals, in.weights, left);
    candidate.right_sums = node_sums(in.residuals, in.weights, right);
    candidate.gain = two_way_gain(best.parent, *candidate.left_sums, *candidate.right_sums);
  }
  candidate.left_rows = std::move(left);
  candidate.right_rows = std::move(right);
  return candidate;
}

}  // namespace

std::optional<std::pair<double, double>> weighted_centroid(const Dataset& dataset, std::size_t x_feature,
                                                           std::size_t y_feature, std::span<const double> weights,
                                                           std::span<const RowIndex> rows) {
  double w = 0.0, wx = 0.0, wy = 0.0;
  for (const RowIndex r : rows) {
    w += weights[r];
    wx += weights[r] * dataset.value(r, x_feature);
    wy += weights[r] * dataset.value(r, y_feature);
  }
  if (!(w > 0.0)) return std::nullopt;
  return std::pair{wx / w, wy / w};
}

std::vector<std::pair<double, double>> gaussian_candidate_centres(const Dataset& dataset, std::size_t x_feature,
                                                                  std::size_t y_feature,
                                                                  std::span<const double> residuals,
                                                                  std::span<const double> weights,
                                                                  std::span<const RowIndex> rows,
                                                                  std::size_t minimum_group_size) {
  std::vector<std::pair<double, double>> centres;
  auto finite = [](const std::pair<double, double>& c) { return std::isfinite(c.first) && std::isfinite(c.second); };
  if (const auto all = weighted_centroid(dataset, x_feature, y_feature, weights, rows); all && finite(*all)) {
    centres.push_back(*all);
  }
  double w = 0.0, wr = 0.0;
  for (const RowIndex r : rows) {
    w += weights[r];
    wr += weights[r] * residuals[r];
  }
  const double mean = !rows.empty() && w > 0.0 ? wr / w : 0.0;
  std::vector<RowIndex> high, low;
  for (const RowIndex r : rows) {
    if (residuals[r] >= mean) high.push_back(r);
    if (residuals[r] < mean) low.push_back(r);
  }
  for (const auto* group : {&high, &low}) {
    if (group->size() < minimum_group_size) continue;
    const auto centre = weighted_centroid(dataset, x_feature, y_feature, weights, *group);
    if (!centre || !finite(*centre)) continue;
    const bool duplicate = std::any_of(centres.begin(), centres.end(), [&](const auto& c) {
      return std::fabs(c.first - centre->first) < 1e-12 && std::fabs(c.second - centre->second) < 1e-12;
    });
    if (!duplicate) centres.push_back(*centre);
  }
  return centres;
}

std::optional<SplitCandidate> search_diagonal_split(const NodeSearchInputs& in, std::size_t x_feature,
                                                    std::size_t y_feature, std::size_t, double normal_x,
                                                    double normal_y) {
  if (!pair_admitted(in, x_feature, y_feature)) return std::nullopt;
  const auto pairs = projection_pairs(in, x_feature, y_feature, normal_x, normal_y);
  if (pairs.size() < 2) return std::nullopt;
  std::optional<SplitCandidate> best;
  score_thresholds(in, pairs, [&](double t) {
    return Split(Split::Diagonal2D{x_feature, y_feature, normal_x, normal_y, t, true});
  }, best);
  return best;
}

std::optional<SplitCandidate> search_gaussian_split(const NodeSearchInputs& in, std::size_t x_feature,
                                                    std::size_t y_feature) {
  if (!pair_admitted(in, x_feature, y_feature)) return std::nullopt;
  std::optional<SplitCandidate> best;
  for (const auto& centre : gaussian_candidate_centres(in.dataset, x_feature, y_feature, in.residuals, in.weights,
                                                       in.rows, in.settings.min_samples_leaf)) {
    const auto pairs = distance_pairs(in, x_feature, y_feature, centre, false);
    score_thresholds(in, pairs, [&](double radius) {
      return Split(Split::Gaussian2D{x_feature, y_feature, centre.first, centre.second, radius, true});
    }, best);
  }
  return best;
}

std::optional<ScanCandidate> scan_diagonal_split(const NodeSearchInputs& in, std::size_t x_feature,
                                                 std::size_t y_feature, std::size_t, double normal_x,
                                                 double normal_y) {
  if (!pair_admitted(in, x_feature, y_feature)) return std::nullopt;
  // The pairs hold the projection exactly as routing computes it, so the threshold only has to separate
  // the two neighbouring projections.
  return scan_pairs(in, projection_pairs(in, x_feature, y_feature, normal_x, normal_y),
                    [&](double a, double b) -> std::optional<Split> {
                      const auto t = separating_threshold(a, b);
                      if (!t) return std::nullopt;
                      return Split(Split::Diagonal2D{x_feature, y_feature, normal_x, normal_y, *t, true});
                    });
}

std::optional<ScanCandidate> scan_gaussian_split(const NodeSearchInputs& in, std::size_t x_feature,
                                                 std::size_t y_feature) {
  if (!pair_admitted(in, x_feature, y_feature)) return std::nullopt;
  std::optional<ScanCandidate> best;
  for (const auto& centre : gaussian_candidate_centres(in.dataset, x_feature, y_feature, in.residuals, in.weights,
                                                       in.rows, in.settings.min_samples_leaf)) {
    // The pairs hold squared distances; routing compares their square roots with the radius.
    fold_scan(best, scan_pairs(in, distance_pairs(in, x_feature, y_feature, centre, true),
                               [&](double a, double b) -> std::optional<Split> {
                                 const double da = std::sqrt(a), db = std::sqrt(b);
                                 double radius = std::sqrt(std::max((a + b) / 2.0, 0.0));
                                 if (!(da <= radius) || db <= radius) {
                                   const auto t = separating_threshold(da, db);
                                   if (!t) return std::nullopt;
                                   radius = *t;
                                 }
                                 return Split(Split::Gaussian2D{x_feature, y_feature, centre.first, centre.second,
                                                                radius, true});
                               }));
  }
  return best;
}

void spatial_diagonal_candidates(SplitSearchState& state) {
  const auto pairs = coordinate_pairs(state.in.dataset);
  if (pairs.empty()) return;
  struct Task {
    std::size_t x, y, direction;
  };
  std::vector<Task> tasks;
  for (const auto& [x, y] : pairs) {
    for (std::size_t d = 0; d < std::size(kDirections); ++d) tasks.push_back({x, y, d});
  }
  const NodeSearchInputs in = node_inputs(state);
  if (needs_exact_candidates(in.settings, true)) {
    auto results = run_tasks<std::optional<SplitCandidate>>(tasks.size(), [&](std::size_t i) {
      const auto& t = tasks[i];
      return search_diagonal_split(in, t.x, t.y, t.direction, kDirections[t.direction].first,
                                   kDirections[t.direction].second);
    });
    for (auto& r : results) {
      if (r) keep_better_candidate(state.best, std::move(*r));
    }
    return;
  }
  auto results = run_tasks<std::optional<ScanCandidate>>(tasks.size(), [&](std::size_t i) {
    const auto& t = tasks[i];
    return scan_diagonal_split(in, t.x, t.y, t.direction, kDirections[t.direction].first,
                               kDirections[t.direction].second);
  });
  std::optional<ScanCandidate> best;
  for (auto& r : results) fold_scan(best, std::move(r));
  if (best) keep_better_candidate(state.best, materialize_scan(in, *best, state.in.profile));
}

void spatial_gaussian_candidates(SplitSearchState& state) {
  if (state.in.rows.empty()) return;
  const auto pairs = coordinate_pairs(state.in.dataset);
  if (pairs.empty()) return;
  const NodeSearchInputs in = node_inputs(state);
  if (needs_exact_candidates(in.settings, true)) {
    auto results = run_tasks<std::optional<SplitCandidate>>(
        pairs.size(), [&](std::size_t i) { return search_gaussian_split(in, pairs[i].first, pairs[i].second); });
    for (auto& r : results) {
      if (r) keep_better_candidate(state.best, std::move(*r));
    }
    return;
  }
  auto results = run_tasks<std::optional<ScanCandidate>>(
      pairs.size(), [&](std::size_t i) { return scan_gaussian_split(in, pairs[i].first, pairs[i].second); });
  std::optional<ScanCandidate> best;
  for (auto& r : results) fold_scan(best, std::move(r));
  if (best) keep_better_candidate(state.best, materialize_scan(in, *best, state.in.profile));
}

}  // namespace vantrel::core

#include "vantrel/core/tree/builder/exact_sweep.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <utility>

#include <tbb/parallel_for.h>

#include "tree/builder/sweep_cursors.hpp"
#include "tree/builder/two_valued_blocks.hpp"
#include "vantrel/core/data/dataset.hpp"
#include "vantrel/core/tree/builder/gains.hpp"

namespace vantrel::core {

using namespace sweep_internal;

namespace {

constexpr std::size_t kPrefetchRows = 16;

// Rows per block of the two-round sweep.
constexpr std::size_t kBoundRows = 32;

// The leaf value and the loss of one side of a candidate.
struct SideScore {
  double value = 0.0;
  double loss = 0.0;
};

}  // namespace

bool exact_sweep_applies(const TreeBuilderSettings& settings) {
  return !settings.soft_routing() && !settings.graph_split_regularization.has_value();
}

namespace {

// Rows order[first, end) move to the left side under the absolute or pinball loss, as the sweep's
// move_left does: the left cursor gains each row's rank, the sides' bit set marks it, the right
// cursor loses it, and the left sums add it. Its own function, so the cursors' sums stay in
// registers. Rows of unit weight read their residuals and ranks, and every weight sum is then a whole
// number (exact as a double in any order), so those sums are counted as integers.
template <bool Unit>
__attribute__((noinline)) void move_cursor_rows(const RowIndex* order, std::size_t first, std::size_t end,
                                                std::size_t n, const UnitRow* units, const ResidualRow* entries, double centre, RankSides& sides,
                                                QuantileCursor<true>& left, QuantileCursor<false>& right,
                                                RankSums& sums) noexcept {
  const std::size_t left_at = left.at();
  std::size_t right_at = right.at();
  double left_s = left.below_s(), right_s = right.below_s(), sum_s = sums.s;
  if constexpr (Unit) {
    auto left_w = static_cast<std::uint64_t>(left.below_w()), right_w = static_cast<std::uint64_t>(right.below_w());
    for (std::size_t i = first; i < end; ++i) {
      if (i + kPrefetchRows < n) __builtin_prefetch(units + order[i + kPrefetchRows]);
      const UnitRow& u = units[order[i]];
      const double d = u.residual - centre;  // w (r - c) with w = 1
      const std::size_t k = u.rank;
      const bool left_below = k < left_at, right_below = k < right_at;
      left_w += left_below;
      left_s += kept(d, left_below);
      sides.move_left(k);
      right_w -= right_below;
      right_s -= kept(d, right_below);
      if (k == right_at) [[unlikely]] right_at = sides.template next<false>(k);
      sum_s += d;
    }
    left.resume(left_at, static_cast<double>(left_w), left_s);
    right.resume(right_at, static_cast<double>(right_w), right_s);
    sums.w += static_cast<double>(end - first);
  } else {
    double left_w = left.below_w(), right_w = right.below_w(), sum_w = sums.w;
    for (std::size_t i = first; i < end; ++i) {
      if (i + kPrefetchRows < n) __builtin_prefetch(entries + order[i + kPrefetchRows]);
      const ResidualRow& e = entries[order[i]];
      const double w = e.weight, sw = w * e.centred;
      const std::size_t k = e.rank;
      const bool left_below = k < left_at, right_below = k < right_at;
      left_w += kept(w, left_below);
      left_s += kept(sw, left_below);
      sides.move_left(k);
      right_w -= kept(w, right_below);
      right_s -= kept(sw, right_below);
      if (k == right_at) [[unlikely]] right_at = sides.template next<false>(k);
      sum_w += w;
      sum_s += sw;
    }
    left.resume(left_at, left_w, left_s);
    right.resume(right_at, right_w, right_s);
    sums.w = sum_w;
  }
  sums.s = sum_s;
}

enum class SweepLoss { Squared, Absolute, Pinball, Huber };

// What scoring a block's candidates under the absolute or pinball loss reads.
struct CursorScoring {
  const RowIndex* rows;
  const UnitRow* units;        // rows of unit weight: their residuals and ranks
  const ResidualRow* entries;  // otherwise their entries
  std::size_t n;
  double centre;
  double level;
  std::size_t m;
  const double* centred;  // by rank
  const double* raw;      // by rank
  double weight_sum;
  double centred_s;  // the node's sum of w (r - c)
  double parent_loss;
  std::int8_t constraint;
};

// Rows [first, end) of the order move to the left side as the sweep's move_left does, and each row
// ending a candidate (`threshold_after`) has it scored as the sweep's score_sides does and offered
// (`outside` thresholds are `routed` instead). Its own function working on copies of the cursors and
// sums, so that their state stays in registers.
template <SweepLoss L, class ThresholdAfter, class Outside, class Routed, class Offer>
__attribute__((noinline)) void score_cursor_rows(const CursorScoring& c, std::size_t first, std::size_t end,
                                                 RankSides& sides, QuantileCursor<true>& left_out,
                                                 QuantileCursor<false>& right_out, RankSums& sums_out,
                                                 const ThresholdAfter& threshold_after, const Outside& outside,
                                                 const Routed& routed, const Offer& offer) {
  QuantileCursor<true> left_cursor = left_out;
  QuantileCursor<false> right_cursor = right_out;
  RankSums sums = sums_out;
  const auto score_quantile = [&](double w, double side_s, auto& cursor) -> SideScore {
    if (!(w > 0.0)) return {};
    const std::size_t k = cursor.locate(c.level * w);
    if (k == c.m) return {};
    const double q = c.centred[k];
    const double wb = cursor.below_w(), sb = cursor.below_s();
    const double wa = w - wb, sa = side_s - sb;
    const double loss = L == SweepLoss::Absolute ? q * (wb - wa) + sa - sb
                                                 : c.level * (sa - q * wa) + (1.0 - c.level) * (q * wb - sb);
    return {c.raw[k], loss};
  };
  for (std::size_t i = first; i < end; ++i) {
    double w, d;
    std::size_t k;
    if (c.units != nullptr) {
      if (i + kPrefetchRows < c.n) __builtin_prefetch(c.units + c.rows[i + kPrefetchRows]);
      const UnitRow& u = c.units[c.rows[i]];
      w = 1.0;
      d = u.residual - c.centre;
      k = u.rank;
    } else {
      if (i + kPrefetchRows < c.n) __builtin_prefetch(c.entries + c.rows[i + kPrefetchRows]);
      const ResidualRow& e = c.entries[c.rows[i]];
      w = e.weight;
      d = e.centred;
      k = e.rank;
    }
    move_rank_left(k, w, w * d, left_cursor, sides, right_cursor, sums);
    const std::optional<double> candidate = threshold_after(i);
    if (!candidate) continue;
    const double threshold = *candidate;
    if (outside(i, threshold)) [[unlikely]] {
      routed(threshold);
      continue;
    }
    const SideScore left = score_quantile(sums.w, sums.s, left_cursor);
    const SideScore right = score_quantile(c.weight_sum - sums.w, c.centred_s - sums.s, right_cursor);
    if (c.constraint > 0 && left.value > right.value + 1e-12) continue;
    if (c.constraint < 0 && right.value > left.value + 1e-12) continue;
    offer(threshold, c.parent_loss - left.loss - right.loss, i + 1);
  }
  left_out = left_cursor;
  right_out = right_cursor;
  sums_out = sums;
}

// A side's sums under squared error: weight, w (r - c), w (r - c)^2 and w r.
struct SquaredSums {
  double w;
  double s;
  double q;
  double raw;
};

// Rows order[first, end) added to `sums` one after another, as a sweep moves them to its left side
// (order holds n rows; rows ahead are fetched early). Its own function, so the sums stay in
// registers. Rows of unit weight read their residuals (w r = r and w (r - c) = r - c exactly) and add
// 1 to the weight, which stays a whole number and is added once; other rows read their entries.
template <bool Unit>
__attribute__((noinline)) SquaredSums add_squared_rows(const RowIndex* order, std::size_t first, std::size_t end,
                                                       std::size_t n, const double* residuals,
                                                       const ResidualRow* entries, double centre,
                                                       SquaredSums sums) noexcept {
  double w = sums.w, sum_s = sums.s, sum_q = sums.q, raw = sums.raw;
  if constexpr (Unit) {
    for (std::size_t i = first; i < end; ++i) {
      if (i + kPrefetchRows < n) __builtin_prefetch(residuals + order[i + kPrefetchRows]);
      const double residual = residuals[order[i]];
      const double d = residual - centre;
      sum_s += d;
      sum_q += d * d;
      raw += residual;
    }
    w += static_cast<double>(end - first);
  } else {
    for (std::size_t i = first; i < end; ++i) {
      if (i + kPrefetchRows < n) __builtin_prefetch(entries + order[i + kPrefetchRows]);
      const ResidualRow& e = entries[order[i]];
      const double sw = e.weight * e.centred;
      w += e.weight;
      sum_s += sw;
      sum_q += sw * e.centred;
      raw += e.weighted_residual;
    }
  }
  return {w, sum_s, sum_q, raw};
}

// The sweep for one loss: what each row moving left adds, and how a side is scored, are fixed at
// compile time so that the loop keeps its sums in registers and reads only what the loss needs.
//
// Except under the Huber loss (scored at the mean, not at its minimiser) the sweep can run in two
// rounds. A side's loss, the least over its leaf value, never falls when it gains a row, so over a
// block of rows no candidate's gain exceeds the parent's loss less the left loss at the block's start
// and the right loss at its end. The probe (`probe` set) moves every row but scores only block ends,
// giving each block that bound and the best block-end gain; the second round (`bounds` given) scores
// only the blocks whose bound reaches `floor`.
template <SweepLoss L>
std::optional<ExactSweepResult> sweep_feature(const SplitSearchState& state, const NodeResidualRanks& ranks,
                                              const FeatureColumn& column, std::size_t feature,
                                              std::span<const double> thresholds, const SweepBounds* bounds,
                                              double floor, SweepBounds* probe) {
  constexpr bool cursors = L == SweepLoss::Absolute || L == SweepLoss::Pinball;
  constexpr bool huber = L == SweepLoss::Huber;
  const SplitSearchInputs& in = state.in;
  const TreeBuilderSettings& s = in.settings;
  const std::span<const double> values = column.values;
  const std::span<const RowIndex> rows = column.rows;
  const std::size_t n = column.size();
  const std::size_t m = ranks.size();
  const std::size_t msl = s.min_samples_leaf;
  const std::int8_t constraint = feature < s.monotonic_constraints.size() ? s.monotonic_constraints[feature] : 0;
  const double lambda = s.constant_lambda_l2 > 0.0 ? s.constant_lambda_l2 : 0.0;
  const double level = L == SweepLoss::Pinball ? std::clamp(s.loss.quantile_alpha(), 0.0, 1.0) : 0.5;
  const double delta = huber ? s.loss.huber_delta() : 0.0;
  const std::span<const RankSums> total = ranks.total_tree();
  const std::span<const double> centred = ranks.centred();
  const std::span<const NodeResidualRanks::RankCell> cells = ranks.rank_cells();
  const SweepLanes lanes = sweep_lanes();

  std::vector<RankSums> left_tree(huber ? m + 1 : 0);
  const auto left_cell = [&](std::size_t i) -> RankSums { return left_tree[i]; };
  const auto right_cell = [&](std::size_t i) -> RankSums { return minus(total[i], left_tree[i]); };
  // Two-valued nodes are scored without cursors (below).
  RankSides sides(cursors && !ranks.two_valued() ? m : 0);
  QuantileCursor<true> left_cursor(sides, cells, ranks.node_quantile());
  QuantileCursor<false> right_cursor(sides, cells, ranks.node_quantile());

  // One side: its weight, raw weighted residual sum and centred sums, and for the Huber loss its
  // tree read through `cell`.
  const auto score_huber = [&](double w, double raw_sum, const RankSums& sums, const auto& cell) -> SideScore {
    if (!(w > 0.0)) return {};
    const double b = raw_sum / (lambda + w);
    const double bc = b - ranks.centre();
    const std::size_t lo =
        static_cast<std::size_t>(std::lower_bound(centred.begin(), centred.end(), bc - delta) - centred.begin());
    const std::size_t hi =
        static_cast<std::size_t>(std::upper_bound(centred.begin(), centred.end(), bc + delta) - centred.begin());
    const RankSums below = prefix_sums(lo, cell);
    const RankSums upto = prefix_sums(hi, cell);
    const RankSums inner = minus(upto, below);
    const double wa = w - upto.w, sa = sums.s - upto.s;
    const double loss = 0.5 * (inner.q - 2.0 * bc * inner.s + bc * bc * inner.w) +
                        delta * ((sa - bc * wa) + (bc * below.w - below.s)) - 0.5 * delta * delta * (wa + below.w);
    return {b, loss};
  };
  // One side under the absolute or pinball loss: its weight, its sum of w (r - c) and its cursor.
  const auto score_quantile = [&](double w, double side_s, auto& cursor) -> SideScore {
    if (!(w > 0.0)) return {};
    const std::size_t k = cursor.locate(level * w);
    if (k == m) return {};
    const double q = centred[k];
    const double wb = cursor.below_w(), sb = cursor.below_s();
    const double wa = w - wb, sa = side_s - sb;
    const double loss = L == SweepLoss::Absolute ? q * (wb - wa) + sa - sb
                                                 : level * (sa - q * wa) + (1.0 - level) * (q * wb - sb);
    return {ranks.raw(k), loss};
  };
  // One side under squared error; the value is read only by the monotonic checks.
  const auto score_squared = [&](double raw_sum, const RankSums& sums) -> SideScore {
    if (!(sums.w > 0.0)) return {};
    return {constraint != 0 ? raw_sum / (lambda + sums.w) : 0.0, sums.q - sums.s * sums.s / sums.w};
  };

  // What the sweep reads of the row at position i of the order: its weight, its residual less the
  // centre, its weighted residual and its rank. Rows come in the feature's order, scattered over the
  // node: reading one also fetches the one kPrefetchRows ahead. Rows of unit weight are read from the
  // residuals (and ranks) themselves, which are smaller than the entries.
  struct RowTerms {
    double w;
    double d;
    double weighted;
    std::size_t rank;
  };
  const bool unit = ranks.unit_weights();
  const double* const residual_of = in.residuals.data();
  const UnitRow* const units = ranks.unit_data();
  const double centre = ranks.centre();
  const auto read_row = [&](std::size_t i) -> RowTerms {
    if (unit && units != nullptr) {
      if (i + kPrefetchRows < n) __builtin_prefetch(units + rows[i + kPrefetchRows]);
      const UnitRow& u = units[rows[i]];
      return {1.0, u.residual - centre, u.residual, u.rank};
    }
    if (unit) {
      if (i + kPrefetchRows < n) __builtin_prefetch(residual_of + rows[i + kPrefetchRows]);
      const double residual = residual_of[rows[i]];
      return {1.0, residual - centre, residual, 0};
    }
    if (i + kPrefetchRows < n) __builtin_prefetch(&ranks.row(rows[i + kPrefetchRows]));
    const NodeResidualRanks::RowEntry& e = ranks.row(rows[i]);
    return {e.weight, e.centred, e.weighted_residual, e.rank};
  };

  double left_raw = 0.0;
  RankSums left_sums;
  // Row i of the order moves to the left side, updating the given cursors and left sums (the loops
  // pass copies they keep in registers).
  const auto move_left = [&](std::size_t i, auto& to_left, auto& to_right, RankSums& sums, double& raw) {
    const RowTerms e = read_row(i);
    const double w = e.w;
    const double d = e.d;
    const double sw = w * d;
    if constexpr (cursors) {
      move_rank_left(e.rank, w, sw, to_left, sides, to_right, sums);
    } else {
      const RankSums cell{w, sw, sw * d};
      if constexpr (huber) {
        for (std::size_t j = e.rank + 1; j <= m; j += j & (~j + 1)) add_to(left_tree[j], cell);
      }
      raw += e.weighted;
      add_to(sums, cell);
    }
  };
  // Rows [first, end) of the order move to the left side under squared error: move_left's additions.
  const auto move_squared = [&](std::size_t first, std::size_t end) {
    const SquaredSums out = unit ? add_squared_rows<true>(rows.data(), first, end, n, residual_of, nullptr, centre,
                                                          {left_sums.w, left_sums.s, left_sums.q, left_raw})
                                 : add_squared_rows<false>(rows.data(), first, end, n, nullptr, ranks.row_data(),
                                                           centre, {left_sums.w, left_sums.s, left_sums.q, left_raw});
    left_sums = {out.w, out.s, out.q};
    left_raw = out.raw;
  };
  // Rows [first, end) of the order move to the left side under the absolute or pinball loss:
  // move_left's steps.
  const auto move_cursors = [&](std::size_t first, std::size_t end) {
    if (unit) {
      move_cursor_rows<true>(rows.data(), first, end, n, units, nullptr, centre, sides, left_cursor, right_cursor,
                             left_sums);
    } else {
      move_cursor_rows<false>(rows.data(), first, end, n, nullptr, ranks.row_data(), centre, sides, left_cursor,
                              right_cursor, left_sums);
    }
  };
  // The threshold of the candidate after row i, if row i ends one. Called for ascending i.
  std::size_t next_threshold = 0;
  const auto threshold_after = [&](std::size_t i) -> std::optional<double> {
    const double a = values[i], b = values[i + 1];
    if (a == b) return std::nullopt;
    const std::size_t left_count = i + 1;
    if (left_count < msl || n - left_count < msl) return std::nullopt;
    if (thresholds.empty()) return (a + b) / 2.0;
    while (next_threshold < thresholds.size() && thresholds[next_threshold] < a) ++next_threshold;
    if (next_threshold == thresholds.size() || !(thresholds[next_threshold] < b)) return std::nullopt;
    return thresholds[next_threshold];
  };
  // Both sides of the current position.
  const auto score_sides = [&]() -> std::pair<SideScore, SideScore> {
    if constexpr (cursors) {
      return {score_quantile(left_sums.w, left_sums.s, left_cursor),
              score_quantile(ranks.weight_sum() - left_sums.w, ranks.centred_sums().s - left_sums.s, right_cursor)};
    } else if constexpr (huber) {
      return {score_huber(left_sums.w, left_raw, left_sums, left_cell),
              score_huber(ranks.weight_sum() - left_sums.w, ranks.raw_sum() - left_raw,
                          minus(ranks.centred_sums(), left_sums), right_cell)};
    } else {
      return {score_squared(left_raw, left_sums),
              score_squared(ranks.raw_sum() - left_raw, minus(ranks.centred_sums(), left_sums))};
    }
  };
  const auto respects_constraint = [&](const SideScore& left, const SideScore& right) {
    if (constraint > 0 && left.value > right.value + 1e-12) return false;
    if (constraint < 0 && right.value > left.value + 1e-12) return false;
    return true;
  };
  // A threshold that does not lie between row i's value and the next one: the midpoint of two
  // neighbouring or huge values rounded onto one of them. Its candidate is scored by routing the rows,
  // and its split may lie elsewhere.
  const auto outside = [&](std::size_t i, double threshold) {
    return !(threshold >= values[i] && threshold < values[i + 1]);
  };
  const auto routed = [&](double threshold) {
    return evaluate_split_candidate(s, Split::Axis{feature, threshold, true}, in.dataset, in.residuals, in.weights,
                                    in.rows, state.parent_loss);
  };
  // The best candidate offered so far: the first of those within 1e-12 of the best gain.
  std::optional<ExactSweepResult> best;
  double best_gain = 0.0;
  const auto offer = [&](double threshold, double gain, std::size_t left_count) {
    if (!best || gain > best_gain + 1e-12) {
      best = ExactSweepResult{threshold, gain, left_count};
      best_gain = gain;
    }
  };

  if constexpr (cursors) {
    if (ranks.two_valued()) {
      // Every residual is one of two values (always so under the pinball loss, whose residuals are
      // alpha and alpha - 1): a side's quantile is the low value when the low rows hold at least the
      // level's share of its weight, and its loss is (high - low) times the lesser of the weights
      // the two choices leave misplaced, so the sweep needs only each side's weight at the low value.
      const double low = ranks.low(), high = ranks.high(), spread = high - low;
      const double low_centred = low - ranks.centre();
      const auto side = [&](double w, double w_low) -> SideScore {
        if (!(w > 0.0)) return {};
        const double w_high = w - w_low;
        const double value = w_low >= level * w ? low : high;
        if constexpr (L == SweepLoss::Absolute) return {value, spread * std::min(w_low, w_high)};
        return {value, spread * std::min(level * w_high, (1.0 - level) * w_low)};
      };
      const double total_w = ranks.weight_sum(), total_low = ranks.low_weight_sum();
      // A candidate's gain and whether it may be kept at all (a candidate and within its constraint).
      const auto score_after = [&](double w_sum, double low_sum, bool candidate, double& gain) {
        const SideScore left = side(w_sum, low_sum);
        const SideScore right = side(total_w - w_sum, total_low - low_sum);
        gain = state.parent_loss - left.loss - right.loss;
        return candidate && respects_constraint(left, right);
      };
      constexpr std::size_t kBlock = 64;
      if (ranks.has_low_rows() && thresholds.empty()) {
        // Rows of unit weight: a block of 64 rows is read as a mask of the rows at the low value and
        // a mask of the positions ending a candidate. Sides' losses never fall as they gain rows, so
        // no candidate of a block beats the left loss at its first candidate and the right loss at
        // its last: a block is scored only when that bound may replace the kept best.
        const TwoValuedTerms terms{spread, level, 1.0 - level, total_w, total_low, state.parent_loss,
                                   L == SweepLoss::Absolute};
        const std::uint64_t* const low_bits = ranks.low_row_bits();
        // Positions i ending a candidate: both sides keep min_samples_leaf rows.
        const std::size_t first_candidate = msl > 0 ? msl - 1 : 0;
        const std::size_t candidates_end = n - msl;
        alignas(64) double gains[kBlock];
        // Rows at the low value up to position j of a block, given those before it.
        const auto low_upto = [](std::uint64_t low_before, std::uint64_t low, std::size_t j) {
          return static_cast<double>(low_before + static_cast<std::uint64_t>(
                                                      std::popcount(low & ((std::uint64_t{2} << j) - 1))));
        };
        // No candidate of the block gains more than this (routed ones are not bounded).
        const auto block_bound = [&](std::size_t first, std::uint64_t low_before, std::uint64_t low,
                                     std::uint64_t ends, std::uint64_t routes) {
          if (routes != 0) return std::numeric_limits<double>::infinity();
          if (ends == 0) return -std::numeric_limits<double>::infinity();
          const std::size_t j0 = static_cast<std::size_t>(std::countr_zero(ends));
          const std::size_t j1 = 63 - static_cast<std::size_t>(std::countl_zero(ends));
          const double left_w = static_cast<double>(first + j0 + 1), right_w = static_cast<double>(first + j1 + 1);
          return state.parent_loss - two_valued_loss(terms, left_w, low_upto(low_before, low, j0)) -
                 two_valued_loss(terms, total_w - right_w, total_low - low_upto(low_before, low, j1));
        };
        const auto score_block = [&](std::size_t first, std::size_t count, std::uint64_t low_before, std::uint64_t low,
                                     std::uint64_t ends, std::uint64_t routes) {
          if (ends == 0) return;
          if (best && routes == 0 && !(block_bound(first, low_before, low, ends, routes) > best_gain + 1e-12)) return;
          if (routes != 0 || constraint != 0) [[unlikely]] {
            // Candidate by candidate, routing those whose threshold falls outside their values.
            for (std::uint64_t left = ends; left != 0; left &= left - 1) {
              const std::size_t j = static_cast<std::size_t>(std::countr_zero(left));
              const std::size_t i = first + j;
              const double threshold = (values[i] + values[i + 1]) / 2.0;
              if ((routes >> j) & 1) {
                if (auto c = routed(threshold)) offer(threshold, c->gain, c->left_rows.size());
                continue;
              }
              double gain = 0.0;
              if (score_after(static_cast<double>(i + 1), low_upto(low_before, low, j), true, gain)) {
                offer(threshold, gain, i + 1);
              }
            }
            return;
          }
          const double block_max = two_valued_gains(lanes, terms, static_cast<double>(first + 1),
                                                    static_cast<double>(low_before), low, ends, count, gains);
          if (best && !(block_max > best_gain + 1e-12)) return;
          for (std::uint64_t left = ends; left != 0; left &= left - 1) {
            const std::size_t j = static_cast<std::size_t>(std::countr_zero(left));
            const std::size_t i = first + j;
            offer((values[i] + values[i + 1]) / 2.0, gains[j], i + 1);
          }
        };
        if (bounds != nullptr && bounds->block_low.size() == bounds->block_bounds.size()) {
          // The second round: the probe's masks of the blocks that may hold a candidate reaching the
          // floor.
          for (std::size_t b = 0; b < bounds->block_bounds.size(); ++b) {
            if (bounds->block_bounds[b] < floor) continue;
            const std::size_t first = b * kBlock;
            score_block(first, std::min(n - 1 - first, kBlock), bounds->block_low_before[b], bounds->block_low[b],
                        bounds->block_ends[b], bounds->block_routes[b]);
          }
          return best;
        }
        std::uint64_t low_before = 0;  // rows at the low value before the block
        for (std::size_t first = 0; first + 1 < n; first += kBlock) {
          const std::size_t count = std::min(n - 1 - first, kBlock);
          const BlockMasks block = read_block(lanes, values.data() + first, rows.data() + first, count, low_bits);
          // Positions ending a candidate: [lo, hi) of the block.
          const std::size_t lo = std::max(first, first_candidate) - first;
          const std::size_t hi = std::max(std::min(first + count, candidates_end), first) - first;
          const std::uint64_t in_range =
              lo >= hi ? 0 : ((hi - lo == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (hi - lo)) - 1) << lo);
          const std::uint64_t low = block.low, ends = block.differs & in_range, routes = block.outside & in_range;
          if (probe != nullptr) {
            // The probe keeps the block's masks and bound, and the gain of its last candidate.
            probe->block_low.push_back(low);
            probe->block_ends.push_back(ends);
            probe->block_routes.push_back(routes);
            probe->block_low_before.push_back(low_before);
            probe->block_bounds.push_back(block_bound(first, low_before, low, ends, routes));
            if (ends != 0 && routes == 0) {
              const std::size_t j1 = 63 - static_cast<std::size_t>(std::countl_zero(ends));
              double gain = 0.0;
              if (score_after(static_cast<double>(first + j1 + 1), low_upto(low_before, low, j1), true, gain) &&
                  (!probe->best || gain > *probe->best)) {
                probe->best = gain;
              }
            }
          } else {
            score_block(first, count, low_before, low, ends, routes);
          }
          low_before += static_cast<std::uint64_t>(std::popcount(low));
        }
        if (probe != nullptr) return std::nullopt;
        return best;
      }
      // Rows are taken a block at a time: the left sums after each row first, then every candidate's
      // gain, and only when one of them may replace the kept best are they offered in order.
      double block_w[kBlock], block_low[kBlock], block_gain[kBlock], block_threshold[kBlock];
      bool block_kept[kBlock];
      double w_sum = 0.0, low_sum = 0.0;
      const bool low_bits = ranks.has_low_rows();
      for (std::size_t first = 0; first + 1 < n; first += kBlock) {
        const std::size_t count = std::min(n - 1 - first, kBlock);
        bool routes = false;
        for (std::size_t j = 0; j < count; ++j) {
          const std::size_t i = first + j;
          if (low_bits) {
            // Rows of unit weight: only whether the row is at the low value.
            w_sum += 1.0;
            low_sum += kept(1.0, ranks.low_row(rows[i]));
          } else {
            const RowTerms e = read_row(i);
            w_sum += e.w;
            low_sum += kept(e.w, e.d == low_centred);
          }
          block_w[j] = w_sum;
          block_low[j] = low_sum;
          const std::optional<double> candidate = threshold_after(i);
          block_kept[j] = candidate.has_value();
          block_threshold[j] = candidate.value_or(0.0);
          routes |= candidate && outside(i, *candidate);
        }
        if (routes) [[unlikely]] {
          // A candidate is routed: the block is offered candidate by candidate.
          for (std::size_t j = 0; j < count; ++j) {
            if (!block_kept[j]) continue;
            const std::size_t i = first + j;
            const double threshold = block_threshold[j];
            if (outside(i, threshold)) {
              if (auto c = routed(threshold)) offer(threshold, c->gain, c->left_rows.size());
              continue;
            }
            double gain = 0.0;
            if (score_after(block_w[j], block_low[j], true, gain)) offer(threshold, gain, i + 1);
          }
          continue;
        }
        double block_max = -std::numeric_limits<double>::infinity();
        for (std::size_t j = 0; j < count; ++j) {
          block_kept[j] = score_after(block_w[j], block_low[j], block_kept[j], block_gain[j]);
          block_max = std::max(block_max, block_kept[j] ? block_gain[j] : -std::numeric_limits<double>::infinity());
        }
        if (best && !(block_max > best_gain + 1e-12)) continue;
        for (std::size_t j = 0; j < count; ++j) {
          if (block_kept[j]) offer(block_threshold[j], block_gain[j], first + j + 1);
        }
      }
      return best;
    }
  }
  if constexpr (!huber) {
    if (probe != nullptr) {
      double left_loss_before = 0.0;  // the left side's loss at the block's start (no rows: none)
      for (std::size_t first = 0; first + 1 < n; first += kBoundRows) {
        const std::size_t end = std::min(n - 1, first + kBoundRows);
        bool routes = false;
        if constexpr (L == SweepLoss::Squared) {
          // Where the second round resumes a block it scores.
          probe->block_sums.push_back(left_sums);
          probe->block_raw.push_back(left_raw);
          move_squared(first, end);
        } else {
          move_cursors(first, end);
        }
        // Only midpoints can fall outside: given thresholds lie between the values they separate.
        if (thresholds.empty()) {
          routes = read_block(lanes, values.data() + first, rows.data() + first, end - first, nullptr).outside != 0;
        }
        const std::optional<double> threshold = threshold_after(end - 1);
        const auto [left, right] = score_sides();
        probe->block_bounds.push_back(routes ? std::numeric_limits<double>::infinity()
                                             : state.parent_loss - left_loss_before - right.loss);
        left_loss_before = left.loss;
        if (threshold && !routes && respects_constraint(left, right)) {
          const double gain = state.parent_loss - left.loss - right.loss;
          if (!probe->best || gain > *probe->best) probe->best = gain;
        }
      }
      return std::nullopt;
    }
  }
  const auto offer_routed = [&](double threshold) {
    if (auto c = routed(threshold)) offer(threshold, c->gain, c->left_rows.size());
  };
  // The candidate ending at row i, if any, scored from the sums after that row and offered.
  const auto score_candidate = [&](std::size_t i) {
    const std::optional<double> candidate = threshold_after(i);
    if (!candidate) return;
    const double threshold = *candidate;
    if (outside(i, threshold)) [[unlikely]] {
      offer_routed(threshold);
      return;
    }
    const auto [left, right] = score_sides();
    if (respects_constraint(left, right)) offer(threshold, state.parent_loss - left.loss - right.loss, i + 1);
  };
  if constexpr (L == SweepLoss::Squared) {
    if (bounds != nullptr && bounds->block_sums.size() == bounds->block_bounds.size()) {
      // The probe kept the sums at each block's start (the same additions in the same order), so only
      // the blocks that may hold a candidate reaching the floor are walked.
      for (std::size_t b = 0; b < bounds->block_bounds.size(); ++b) {
        if (bounds->block_bounds[b] < floor) continue;
        left_sums = bounds->block_sums[b];
        left_raw = bounds->block_raw[b];
        const std::size_t end = std::min(n - 1, (b + 1) * kBoundRows);
        for (std::size_t i = b * kBoundRows; i < end; ++i) {
          move_left(i, left_cursor, right_cursor, left_sums, left_raw);
          score_candidate(i);
        }
      }
      return best;
    }
  }
  std::size_t steps = n - 1;
  if (bounds != nullptr) {
    // Nothing after the last block that may hold a candidate reaching the floor.
    std::size_t blocks = bounds->block_bounds.size();
    while (blocks > 0 && bounds->block_bounds[blocks - 1] < floor) --blocks;
    steps = std::min(steps, blocks * kBoundRows);
  }
  if constexpr (cursors) {
    const CursorScoring scoring{rows.data(),       units,
                                unit ? nullptr : ranks.row_data(),
                                n,                 centre,
                                level,             m,
                                centred.data(),    ranks.raw_data(),
                                ranks.weight_sum(), ranks.centred_sums().s,
                                state.parent_loss, constraint};
    for (std::size_t first = 0; first < steps; first += kBoundRows) {
      const std::size_t end = std::min(steps, first + kBoundRows);
      if (bounds != nullptr && bounds->block_bounds[first / kBoundRows] < floor) {
        // A block that is not scored only moves its rows.
        move_cursors(first, end);
      } else {
        score_cursor_rows<L>(scoring, first, end, sides, left_cursor, right_cursor, left_sums, threshold_after, outside,
                             offer_routed, offer);
      }
    }
    return best;
  }
  for (std::size_t i = 0; i < steps; ++i) {
    move_left(i, left_cursor, right_cursor, left_sums, left_raw);
    if (bounds != nullptr && bounds->block_bounds[i / kBoundRows] < floor) continue;
    score_candidate(i);
  }
  return best;
}

// Whether a feature's column can be swept at all.
bool sweepable(const SplitSearchState& state, const NodeResidualRanks& ranks, const FeatureColumn& column) {
  const std::size_t n = column.size();
  const std::size_t msl = state.in.settings.min_samples_leaf;
  return n == ranks.size() && n >= 2 && n >= 2 * msl;
}

// One sweep of the settings' loss; `probe` and `bounds` as in sweep_feature (ignored under the Huber
// loss).
std::optional<ExactSweepResult> sweep_column(const SplitSearchState& state, const NodeResidualRanks& ranks,
                                             const FeatureColumn& column, std::size_t feature,
                                             std::span<const double> thresholds, const SweepBounds* bounds = nullptr,
                                             double floor = 0.0, SweepBounds* probe = nullptr) {
  if (!sweepable(state, ranks, column)) return std::nullopt;
  switch (state.in.settings.loss.kind()) {
    case LossKind::L1:
      return sweep_feature<SweepLoss::Absolute>(state, ranks, column, feature, thresholds, bounds, floor, probe);
    case LossKind::Quantile:
      return sweep_feature<SweepLoss::Pinball>(state, ranks, column, feature, thresholds, bounds, floor, probe);
    case LossKind::Huber:
      return sweep_feature<SweepLoss::Huber>(state, ranks, column, feature, thresholds, nullptr, 0.0, nullptr);
    default:
      return sweep_feature<SweepLoss::Squared>(state, ranks, column, feature, thresholds, bounds, floor, probe);
  }
}

}  // namespace

std::vector<SweepOutcome> sweep_features(const SplitSearchState& state, const NodeResidualRanks& ranks,
                                         const ColumnOpener& open, const ColumnReopener& reopen) {
  const std::size_t d = state.in.dataset.cols();
  std::vector<SweepOutcome> outcomes(d);
  const LossKind kind = state.in.settings.loss.kind();
  // Two-valued nodes are swept in two rounds only when their rows weigh 1 (by the low rows' bits);
  // a feature with fixed thresholds is then swept in one.
  const bool two_valued_unit = ranks.two_valued() && ranks.has_low_rows();
  const bool two_rounds = kind != LossKind::Huber && (!ranks.two_valued() || two_valued_unit);
  struct Plan {
    bool swept = false;
    std::vector<double> thresholds;
    SweepBounds bounds;
  };
  std::vector<Plan> plans(d);
  tbb::parallel_for(std::size_t{0}, d, [&](std::size_t f) {
    FeatureColumnBuffer buffer;
    Plan& plan = plans[f];
    const std::optional<FeatureColumn> column = open(f, buffer, plan.thresholds, outcomes[f]);
    if (!column) return;
    if (!two_rounds || (two_valued_unit && !plan.thresholds.empty())) {
      outcomes[f].swept = sweep_column(state, ranks, *column, f, plan.thresholds);
      return;
    }
    if (!sweepable(state, ranks, *column)) return;
    plan.swept = true;
    sweep_column(state, ranks, *column, f, plan.thresholds, nullptr, 0.0, &plan.bounds);
  });
  if (!two_rounds) return outcomes;
  // Blocks whose bound falls below the best block-end gain by more than the losses' rounding and the
  // winners' tie margin hold no candidate that could win.
  std::optional<double> best;
  for (const Plan& plan : plans) {
    if (plan.bounds.best && (!best || *plan.bounds.best > *best)) best = plan.bounds.best;
  }
  const double floor = best ? *best - ranks.rounding_margin() : -std::numeric_limits<double>::infinity();
  tbb::parallel_for(std::size_t{0}, d, [&](std::size_t f) {
    const Plan& plan = plans[f];
    if (!plan.swept) return;
    const auto& bounds = plan.bounds.block_bounds;
    if (std::all_of(bounds.begin(), bounds.end(), [&](double b) { return b < floor; })) return;
    FeatureColumnBuffer buffer;
    const FeatureColumn column = reopen(f, buffer);
    outcomes[f].swept = sweep_column(state, ranks, column, f, plan.thresholds, &plan.bounds, floor);
  });
  return outcomes;
}

void fold_sweep_outcomes(SplitSearchState& state, std::vector<SweepOutcome>& outcomes, const ColumnReopener& reopen) {
  const SplitSearchInputs& in = state.in;
  std::optional<std::pair<std::size_t, ExactSweepResult>> pending;
  for (std::size_t f = 0; f < outcomes.size(); ++f) {
    std::optional<Split> pending_split;
    if (pending) pending_split = Split::Axis{pending->first, pending->second.threshold, true};
    const Split* current = pending ? &*pending_split : (state.best ? &state.best->split : nullptr);
    const double current_gain = pending ? pending->second.gain : (state.best ? state.best->gain : 0.0);
    SweepOutcome& o = outcomes[f];
    if (o.routed) {
      if (candidate_beats(o.routed->split, o.routed->gain, current, current_gain)) {
        state.best = std::move(*o.routed);
        pending.reset();
      }
    } else if (o.swept) {
      if (candidate_beats(Split::Axis{f, o.swept->threshold, true}, o.swept->gain, current, current_gain)) {
        pending.emplace(f, *o.swept);
      }
    }
  }
  if (!pending) return;
  StageTimer timer(in.profile, FitProfileStage::Materialize);
  const auto [f, r] = *pending;
  const Split split = Split::Axis{f, r.threshold, true};
  std::optional<SplitCandidate> c;
  // The winner's rows at or below the threshold lead its feature's order: mark them there and keep
  // the node's row order on each side, as routing every row by its value does.
  FeatureColumnBuffer buffer;
  const FeatureColumn column = reopen(f, buffer);
  const std::size_t left = r.left_count;
  if (column.size() == in.rows.size() && left > 0 && left < column.size() && column.values[left - 1] <= r.threshold &&
      !(column.values[left] <= r.threshold)) {
    std::vector<std::uint64_t> goes_left((in.dataset.rows() + 63) / 64, 0);
    for (std::size_t k = 0; k < left; ++k) {
      const RowIndex row = column.rows[k];
      goes_left[row >> 6] |= std::uint64_t{1} << (row & 63);
    }
    SplitCandidate partitioned;
    partitioned.split = split;
    partitioned.left_rows.reserve(left);
    partitioned.right_rows.reserve(in.rows.size() - left);
    for (const RowIndex row : in.rows) {
      ((goes_left[row >> 6] >> (row & 63)) & 1 ? partitioned.left_rows : partitioned.right_rows).push_back(row);
    }
    c = score_partitioned_candidate(in.settings, std::move(partitioned), in.dataset, in.residuals, in.weights,
                                    state.parent_loss);
  } else {
    c = evaluate_split_candidate(in.settings, split, in.dataset, in.residuals, in.weights, in.rows,
                                 state.parent_loss);
  }
  if (!c) {
    // Routing put the winner just past a limit (the monotonic margin) that the sweep's sums, within
    // rounding, kept it inside: keep the sweep's gain.
    SplitCandidate routed;
    routed.split = split;
    routed.gain = r.gain;
    for (const RowIndex row : in.rows) {
      (in.dataset.value(row, f) <= r.threshold ? routed.left_rows : routed.right_rows).push_back(row);
    }
    c = std::move(routed);
  }
  state.best = std::move(*c);
}

}  // namespace vantrel::core

#pragma once
// The exact sweep's running structures over a node's residual ranks: sums of rank cells, the bit set of
// the ranks on the left side, and the cursors that follow each side's quantile rank as rows move.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vantrel/core/tree/builder/exact_sweep.hpp"

namespace vantrel::core::sweep_internal {

inline void add_to(RankSums& a, const RankSums& b) noexcept {
  a.w += b.w;
  a.s += b.s;
  a.q += b.q;
}

inline RankSums minus(const RankSums& a, const RankSums& b) noexcept { return {a.w - b.w, a.s - b.s, a.q - b.q}; }

// Sum of the first k ranks of a Fenwick tree read through `cell` (1-based).
template <class Cell>
RankSums prefix_sums(std::size_t k, const Cell& cell) {
  RankSums out;
  for (std::size_t i = k; i > 0; i -= i & (~i + 1)) add_to(out, cell(i));
  return out;
}

// x when `keep`, else +0, chosen without a branch (for sums that never hold -0: they start at +0 and
// only add and subtract, so adding or subtracting that +0 leaves them as skipping the step would).
inline double kept(double x, bool keep) noexcept {
  const std::uint64_t mask = std::uint64_t{0} - static_cast<std::uint64_t>(keep);
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) & mask);
}

// The node's ranks split between the two sides of a sweep: a set bit marks a rank on the left.
class RankSides {
 public:
  explicit RankSides(std::size_t m) : m_(m), words_((m + 63) / 64, 0) {}
  std::size_t size() const noexcept { return m_; }
  void move_left(std::size_t k) noexcept { words_[k >> 6] |= std::uint64_t{1} << (k & 63); }
  // The first rank after k on the given side, or size().
  template <bool Left>
  std::size_t next(std::size_t k) const noexcept {
    std::size_t i = k + 1;
    if (i >= m_) return m_;
    std::size_t w = i >> 6;
    std::uint64_t bits = side_word<Left>(w) & (~std::uint64_t{0} << (i & 63));
    while (bits == 0) {
      if (++w == words_.size()) return m_;
      bits = side_word<Left>(w);
    }
    return std::min(m_, (w << 6) + static_cast<std::size_t>(std::countr_zero(bits)));
  }
  // The last rank before k on the given side, or size() when there is none.
  template <bool Left>
  std::size_t previous(std::size_t k) const noexcept {
    if (k == 0) return m_;
    std::size_t i = k - 1;
    std::size_t w = i >> 6;
    std::uint64_t bits = side_word<Left>(w) & (~std::uint64_t{0} >> (63 - (i & 63)));
    while (bits == 0) {
      if (w == 0) return m_;
      bits = side_word<Left>(--w);
    }
    return (w << 6) + 63 - static_cast<std::size_t>(std::countl_zero(bits));
  }

 private:
  // The word's ranks on the side; ranks past the node's count never are.
  template <bool Left>
  std::uint64_t side_word(std::size_t w) const noexcept {
    if constexpr (Left) {
      return words_[w];
    } else {
      return ~words_[w];
    }
  }
  std::size_t m_;
  std::vector<std::uint64_t> words_;
};

// One side's alpha-quantile rank and the sums of its ranks below it. The cursor always rests on a
// rank of its side (or past the last rank), so moving a row between the sides keeps the sums below
// it by one addition or subtraction, and re-aiming it at a new target walks only the side's ranks
// between the old and the new quantile.
template <bool Left>
class QuantileCursor {
 public:
  // The left side starts empty, the right side with every rank and its quantile at `start`.
  QuantileCursor(const RankSides& sides, std::span<const NodeResidualRanks::RankCell> cells,
                 const NodeResidualRanks::QuantileStart& start)
      : sides_(&sides),
        cells_(cells),
        at_(Left ? sides.size() : start.rank),
        below_w_(Left ? 0.0 : start.below_w),
        below_s_(Left ? 0.0 : start.below_s) {}

  // A rank joining or leaving the side, with its cell (the caller has it at hand already).
  // Whether the rank falls below the cursor is as likely as not, so it selects what is added rather
  // than branching.
  void gain_rank(std::size_t k, const NodeResidualRanks::RankCell& cell) noexcept {
    const bool below = k < at_;
    below_w_ += kept(cell.w, below);
    below_s_ += kept(cell.s, below);
  }
  // Call after the rank has moved to the other side.
  void lose_rank(std::size_t k, const NodeResidualRanks::RankCell& cell) noexcept {
    const bool below = k < at_;
    below_w_ -= kept(cell.w, below);
    below_s_ -= kept(cell.s, below);
    if (k == at_) [[unlikely]] at_ = sides_->template next<Left>(k);
  }
  // The first rank of the side whose running weight reaches `target`, with the weight and w (r - c)
  // below it. When rounding leaves every running weight below the target, the side's last rank of
  // positive weight; size() when the side has no such rank.
  [[gnu::always_inline]] std::size_t locate(double target) noexcept {
    const std::size_t m = sides_->size();
    while (at_ < m && below_w_ + cells_[at_].w < target) {
      add(at_);
      at_ = sides_->template next<Left>(at_);
    }
    while (below_w_ >= target) {
      const std::size_t k = sides_->template previous<Left>(at_);
      if (k == m) break;
      at_ = k;
      remove(k);
    }
    if (at_ < m) return at_;
    for (;;) {
      const std::size_t k = sides_->template previous<Left>(at_);
      if (k == m) return m;
      at_ = k;
      remove(k);
      if (cells_[k].w > 0.0) return at_;
    }
  }
  double below_w() const noexcept { return below_w_; }
  double below_s() const noexcept { return below_s_; }
  std::size_t at() const noexcept { return at_; }
  // Sets the state a caller kept while moving ranks itself (as gain_rank and lose_rank would).
  void resume(std::size_t at, double below_w, double below_s) noexcept {
    at_ = at;
    below_w_ = below_w;
    below_s_ = below_s;
  }

 private:
  void add(std::size_t k) noexcept {
    below_w_ += cells_[k].w;
    below_s_ += cells_[k].s;
  }
  void remove(std::size_t k) noexcept {
    below_w_ -= cells_[k].w;
    below_s_ -= cells_[k].s;
  }
  // A pointer, so that a loop can work on a copy of the cursor held in registers and assign it back.
  const RankSides* sides_;
  std::span<const NodeResidualRanks::RankCell> cells_;
  std::size_t at_;
  double below_w_;
  double below_s_;
};

// The node row at rank k, of weight w and w (r - c) = sw, moves from the right side to the left: the
// left cursor gains it, the bit set marks it, the right cursor loses it and the left sums add it.
inline void move_rank_left(std::size_t k, double w, double sw, QuantileCursor<true>& left, RankSides& sides,
                           QuantileCursor<false>& right, RankSums& left_sums) noexcept {
  const NodeResidualRanks::RankCell moved{w, sw};
  left.gain_rank(k, moved);
  sides.move_left(k);
  right.lose_rank(k, moved);
  left_sums.w += w;
  left_sums.s += sw;
}

}  // namespace vantrel::core::sweep_internal

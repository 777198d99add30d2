#pragma once
// Blocks of up to 64 positions of a sweep, read and scored in vector lanes where the processor has
// them: the masks of a block's rows and values, and the gains of nodes whose residuals take two values.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "vantrel/core/tree/builder/exact_sweep.hpp"

namespace vantrel::core::sweep_internal {

// What scores the candidates of a node whose residuals take two values and whose rows weigh 1: a
// side of w rows, w_low of them at the low value, loses spread * min(w_low, w - w_low) under the
// absolute loss and spread * min(level (w - w_low), (1 - level) w_low) under the pinball loss. Row
// counts are whole numbers, exact as doubles, so they may be summed in any order.
struct TwoValuedTerms {
  double spread;
  double level;
  double upper;  // 1 - level
  double total_w;
  double total_low;
  double parent_loss;
  bool absolute;
};

inline double two_valued_loss(const TwoValuedTerms& t, double w, double w_low) noexcept {
  if (!(w > 0.0)) return 0.0;
  const double w_high = w - w_low;
  if (t.absolute) return t.spread * std::min(w_low, w_high);
  return t.spread * std::min(t.level * w_high, t.upper * w_low);
}

inline double two_valued_gain(const TwoValuedTerms& t, double w, double w_low) noexcept {
  return t.parent_loss - two_valued_loss(t, w, w_low) - two_valued_loss(t, t.total_w - w, t.total_low - w_low);
}

// What a block of up to 64 positions of a sweep reads of its rows and values, bit j for position j:
// the row is at the low value (two-valued nodes of unit weight); the value differs from the next one;
// and it does so with their midpoint outside [value, next) (a threshold that must be routed).
struct BlockMasks {
  std::uint64_t low = 0;
  std::uint64_t differs = 0;
  std::uint64_t outside = 0;
};

// Positions j < count of `values` (which holds count + 1 values) and `rows`; `low_rows` marks the rows
// at the low value (null: not read). Every width of lanes gives the same masks.
BlockMasks read_block(SweepLanes lanes, const double* values, const RowIndex* rows, std::size_t count,
                      const std::uint64_t* low_rows);

// The gains of a block's positions j < count: the left side holds w = first_w + j rows, of which
// first_low plus the set bits of `low` at or below bit j are at the low value. Returns the largest
// gain of the positions set in `ends` (-inf when none). Positions that are not set get a gain too,
// which is not to be read; `gains` holds the count rounded up to eight. Every width of lanes computes
// the same gains.
double two_valued_gains(SweepLanes lanes, const TwoValuedTerms& t, double first_w, double first_low,
                        std::uint64_t low, std::uint64_t ends, std::size_t count, double* gains);

}  // namespace vantrel::core::sweep_internal

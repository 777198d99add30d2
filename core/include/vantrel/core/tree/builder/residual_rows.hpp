#pragma once
// What the exact sweep reads of each row of a node, and the storage of those entries kept for reuse.

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "vantrel/core/tree/builder/context.hpp"
#include "vantrel/core/tree/builder/kept_buffers.hpp"

namespace vantrel::core {

// A node row's weight, residual terms and rank among the node's residuals, packed so that a row read
// in a feature's order costs one cache line.
struct ResidualRow {
  double weight;
  double weighted_residual;  // w * r
  double centred;            // r - centre
  RowIndex rank;
};

// A node row of unit weight under a loss that ranks residuals: its residual and rank, read together.
struct UnitRow {
  double residual;
  RowIndex rank;
};

// Storage for entries indexed by training row, kept for reuse by later nodes and trees of the fit.
class ResidualRowPool {
 public:
  // Entries or, for rows of unit weight, only their residuals and ranks; each allocated by its first
  // user with `capacity` entries.
  struct Buffer {
    std::unique_ptr<ResidualRow[]> rows;
    std::unique_ptr<UnitRow[]> units;
    std::size_t capacity = 0;
  };
  // A kept buffer of at least `rows` entries, else an empty one of that capacity.
  Buffer acquire(std::size_t rows) {
    if (std::optional<Buffer> kept = kept_.take(rows)) return std::move(*kept);
    return {nullptr, nullptr, rows};
  }
  void release(Buffer&& buffer) noexcept {
    if (buffer.rows || buffer.units) kept_.keep(std::move(buffer));
  }

 private:
  KeptBuffers<Buffer> kept_;
};

}  // namespace vantrel::core

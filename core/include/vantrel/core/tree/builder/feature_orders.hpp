#pragma once
// Each node's rows in every feature's order, carried down the tree: a child's order is its parent's
// filtered by the side each row goes to (a stable filter keeps the order), so no node sorts its rows
// or walks all the fit's rows, and values are read in sequence.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "vantrel/core/tree/builder/context.hpp"
#include "vantrel/core/tree/builder/kept_buffers.hpp"

namespace vantrel::core {

// Storage of the nodes' feature orders, kept for reuse by later nodes and trees of the fit instead of
// being returned to the system (fresh pages cost a fault each), up to `max_entries` entries in all
// (the larger buffers are kept). Safe to use from several workers.
class FeatureOrderPool {
 public:
  explicit FeatureOrderPool(std::size_t max_entries = 0) : kept_(max_entries) {}
  struct Buffer {
    std::unique_ptr<double[]> values;
    std::unique_ptr<RowIndex[]> rows;
    std::size_t capacity = 0;
  };
  // The smallest kept buffer that holds `entries`, else a new one.
  Buffer acquire(std::size_t entries);
  // Keeps `buffer` for reuse, within the limit (drops it when even that fails).
  void release(Buffer&& buffer) noexcept { kept_.keep(std::move(buffer)); }
  // Entries held for reuse.
  std::size_t kept_entries() const { return kept_.kept_entries(); }

 private:
  KeptBuffers<Buffer> kept_;
};

// A node's feature orders in storage of a pool, returned to it on destruction (the pool must outlive
// it). The entries are not initialised.
struct PooledOrders {
  FeatureOrders orders;
  std::size_t capacity = 0;
  FeatureOrderPool* pool = nullptr;

  PooledOrders(FeatureOrderPool& p, std::span<const std::size_t> counts);
  PooledOrders(const PooledOrders&) = delete;
  PooledOrders& operator=(const PooledOrders&) = delete;
  ~PooledOrders();
};

// Marks in `sides` (indexed by training row) the side of every row of a splitting node: 0 left, 1
// right. False when the children do not partition the node's rows (a row on both sides or on
// neither; the children's rows must be among the node's); `sides` is then partly written. Only the
// node's rows are written.
bool mark_sides(std::span<std::uint8_t> sides, std::span<const RowIndex> rows, std::span<const RowIndex> left_rows,
                std::span<const RowIndex> right_rows);

struct ChildOrders {
  std::shared_ptr<PooledOrders> left;
  std::shared_ptr<PooledOrders> right;
};

// The children's orders: `parent` filtered by `sides` as mark_sides left it. Only the wanted ones are
// made (a child that will not split needs none). `parent_rows` and `left_rows` are the row counts of
// the node and of its left child. Features run in parallel.
ChildOrders split_feature_orders(FeatureOrderPool& pool, const FeatureOrders& parent,
                                 std::span<const std::uint8_t> sides, std::size_t parent_rows, bool want_left,
                                 std::size_t left_rows, bool want_right);

}  // namespace vantrel::core

// Feature orders carried down the tree: a child's order filtered from its parent's must be exactly the
// order of the child's own rows, and a search reading it must find what the search without it finds.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "builder_test_support.hpp"
#include "vantrel/core/tree/builder/axis_candidates.hpp"
#include "vantrel/core/tree/builder/binning.hpp"
#include "vantrel/core/tree/builder/feature_orders.hpp"
#include "vantrel/core/tree/builder/gains.hpp"
#include "vantrel/core/tree/builder/settings.hpp"

namespace vantrel::core {
namespace {

using testing::Lcg;
using testing::make_dataset;

constexpr std::size_t kRows = 400;

// Column 0: few distinct values with both signs of zero; 1: spread values with the extremes of the
// doubles; 2: constant.
Dataset awkward_dataset() {
  Lcg rng(5);
  std::vector<double> col1(kRows);
  for (double& v : col1) v = rng.uniform() * 4.0 - 2.0;
  col1[5] = std::numeric_limits<double>::max();
  col1[6] = std::numeric_limits<double>::lowest();
  col1[7] = std::numeric_limits<double>::denorm_min();
  col1[8] = -std::numeric_limits<double>::denorm_min();
  return make_dataset(kRows, 3, [&](std::size_t r, std::size_t c) -> double {
    switch (c) {
      case 0: return r % 5 == 0 ? (r % 10 == 0 ? -0.0 : 0.0) : static_cast<double>((r * 7) % 6) - 2.0;
      case 1: return col1[r];
      default: return 1.0;
    }
  });
}

// A row the test leaves out of feature 1's order: training values are always finite, but a feature
// order that misses some of a node's rows is still filtered by counting each side.
bool left_out(std::size_t feature, RowIndex r) { return feature == 1 && r % 13 == 0; }

// The node's values of `feature` as (value, row), ascending by value in total order then row, without
// the rows left out when `leave_out`.
std::vector<ValueRow> expected_order(const Dataset& ds, std::span<const RowIndex> rows, std::size_t feature,
                                     bool leave_out) {
  std::vector<std::pair<std::int64_t, RowIndex>> keyed;
  for (const RowIndex r : rows) {
    if (!(leave_out && left_out(feature, r))) keyed.emplace_back(total_order_key(ds.value(r, feature)), r);
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<ValueRow> out;
  for (const auto& [k, r] : keyed) out.emplace_back(ds.value(r, feature), r);
  return out;
}

// The fit's order without the rows left out.
FeatureOrders with_rows_left_out(const FeatureOrders& fit) {
  std::vector<std::vector<ValueRow>> kept(fit.features());
  std::vector<std::size_t> counts;
  for (std::size_t f = 0; f < fit.features(); ++f) {
    for (std::size_t i = 0; i < fit.count(f); ++i) {
      if (!left_out(f, fit.rows_of(f)[i])) kept[f].emplace_back(fit.values_of(f)[i], fit.rows_of(f)[i]);
    }
    counts.push_back(kept[f].size());
  }
  FeatureOrders out;
  out.allocate(counts);
  for (std::size_t f = 0; f < fit.features(); ++f) {
    for (std::size_t i = 0; i < kept[f].size(); ++i) {
      out.values[out.offsets[f] + i] = kept[f][i].first;
      out.rows[out.offsets[f] + i] = kept[f][i].second;
    }
  }
  return out;
}

void expect_orders_of(const Dataset& ds, const FeatureOrders& orders, std::span<const RowIndex> rows,
                      const std::string& what, bool leave_out = false) {
  ASSERT_EQ(orders.features(), ds.cols()) << what;
  for (std::size_t f = 0; f < ds.cols(); ++f) {
    const auto expected = expected_order(ds, rows, f, leave_out);
    const auto values = orders.values_of(f);
    const auto order = orders.rows_of(f);
    ASSERT_EQ(order.size(), expected.size()) << what << " feature " << f;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(order[i], expected[i].second) << what << " feature " << f << " at " << i;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(values[i]), std::bit_cast<std::uint64_t>(expected[i].first))
          << what << " feature " << f << " at " << i;
    }
  }
}

// Splits `rows` by `goes_left`, shuffled so that no order of the rows lists is assumed.
void partition(std::span<const RowIndex> rows, const std::function<bool(RowIndex)>& goes_left, std::uint64_t seed,
               std::vector<RowIndex>& left, std::vector<RowIndex>& right) {
  left.clear();
  right.clear();
  for (const RowIndex r : rows) (goes_left(r) ? left : right).push_back(r);
  Lcg rng(seed);
  for (auto* side : {&left, &right}) {
    for (std::size_t i = side->size(); i > 1; --i) {
      std::swap((*side)[i - 1], (*side)[static_cast<std::size_t>(rng.uniform() * static_cast<double>(i))]);
    }
  }
}

struct PartitionCase {
  const char* name;
  std::function<bool(RowIndex)> goes_left;
};

const PartitionCase kPartitions[] = {
    {"halves by row", [](RowIndex r) { return r % 2 == 0; }},
    {"one row left", [](RowIndex r) { return r == 13; }},
    {"all rows but one left", [](RowIndex r) { return r != 399; }},
    {"by the value of column 0", [](RowIndex r) { return r % 5 == 0 || (r * 7) % 6 < 3; }},
};

// Children and grandchildren of the fit's order, each wanted side alone or both; also from an order
// that misses some rows of the node.
TEST(FeatureOrders, FilteredOrdersAreTheChildrensOwnOrders) {
  const Dataset ds = awkward_dataset();
  const TreeBuilderContext context = build_tree_context_for(ds, true, std::nullopt);
  const FeatureOrders partial = with_rows_left_out(context.feature_orders);
  FeatureOrderPool pool;
  std::vector<std::uint8_t> sides(kRows, 7);
  std::vector<RowIndex> all(kRows);
  for (RowIndex r = 0; r < kRows; ++r) all[r] = r;
  for (const bool leave_out : {false, true}) {
    const FeatureOrders& root = leave_out ? partial : context.feature_orders;
    for (const PartitionCase& p : kPartitions) {
      const std::pair<bool, bool> wanted[] = {{true, true}, {true, false}, {false, true}};
      for (const auto& [want_left, want_right] : wanted) {
        const std::string what = std::string(p.name) + (want_left ? " left" : "") + (want_right ? " right" : "") +
                                 (leave_out ? ", rows left out" : "");
        std::vector<RowIndex> left, right;
        partition(all, p.goes_left, 3, left, right);
        ASSERT_TRUE(mark_sides(sides, all, left, right));
        const ChildOrders children = split_feature_orders(pool, root, sides, kRows, want_left, left.size(), want_right);
        ASSERT_EQ(children.left != nullptr, want_left);
        ASSERT_EQ(children.right != nullptr, want_right);
        if (want_left) expect_orders_of(ds, children.left->orders, left, what + ": left child", leave_out);
        if (want_right) expect_orders_of(ds, children.right->orders, right, what + ": right child", leave_out);
        // A second level from the larger child's order (storage comes back to the pool in between).
        const bool from_left = want_left && (!want_right || left.size() >= right.size());
        const std::vector<RowIndex>& rows = from_left ? left : right;
        const FeatureOrders& parent = from_left ? children.left->orders : children.right->orders;
        std::vector<RowIndex> grand_left, grand_right;
        partition(rows, [](RowIndex r) { return r % 3 != 1; }, 9, grand_left, grand_right);
        ASSERT_TRUE(mark_sides(sides, rows, grand_left, grand_right));
        const ChildOrders grand =
            split_feature_orders(pool, parent, sides, rows.size(), true, grand_left.size(), true);
        expect_orders_of(ds, grand.left->orders, grand_left, what + ": grandchild left", leave_out);
        expect_orders_of(ds, grand.right->orders, grand_right, what + ": grandchild right", leave_out);
      }
    }
  }
}

TEST(FeatureOrders, FitOrderHoldsEveryRow) {
  const Dataset ds = awkward_dataset();
  std::vector<RowIndex> all(kRows);
  for (RowIndex r = 0; r < kRows; ++r) all[r] = r;
  expect_orders_of(ds, build_tree_context_for(ds, true, std::nullopt).feature_orders, all, "fit");
}

// Orders are filtered only when the children split the node's rows between them exactly.
TEST(FeatureOrders, SidesAreMarkedOnlyForAPartition) {
  const std::vector<RowIndex> node{1, 2, 4, 6};
  const struct {
    const char* name;
    std::vector<RowIndex> left;
    std::vector<RowIndex> right;
    bool partition;
  } cases[] = {
      {"partition", {6, 1}, {4, 2}, true},
      {"everything right", {}, {2, 6, 4, 1}, true},
      {"a row on both sides", {1, 2, 4}, {4, 6}, false},
      {"a row on neither side", {1, 2}, {4}, false},
      {"a row twice on one side, another on neither", {1, 1}, {4, 6}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> sides(8, 9);
    EXPECT_EQ(mark_sides(sides, node, c.left, c.right), c.partition) << c.name;
    if (!c.partition) continue;
    for (const RowIndex r : c.left) EXPECT_EQ(sides[r], 0) << c.name;
    for (const RowIndex r : c.right) EXPECT_EQ(sides[r], 1) << c.name;
    for (const RowIndex r : {0u, 3u, 5u, 7u}) EXPECT_EQ(sides[r], 9) << c.name << ": row " << r << " is not the node's";
  }
}

struct SearchCase {
  const char* name;
  LossConfig loss;
  std::vector<std::int8_t> monotone;
  std::vector<std::vector<std::size_t>> groups;
  std::vector<std::size_t> path;
  std::optional<std::size_t> histogram_bins;
};

// A node's search with its carried order against the same search deriving the order itself: the
// exact scan, the sweeps of the node-loss losses, constraints, and the histogram sweep.
TEST(FeatureOrders, SearchWithTheCarriedOrderFindsTheSameSplit) {
  Lcg rng(17);
  const Dataset ds = make_dataset(kRows, 4, [&](std::size_t r, std::size_t c) -> double {
    if (c == 0 && r % 9 == 0) return (r % 18 == 0) ? -0.0 : 0.0;
    return std::round(rng.uniform() * (c == 1 ? 8.0 : 200.0)) / 4.0 - 3.0;
  });
  std::vector<double> residuals(kRows), weights(kRows);
  for (std::size_t r = 0; r < kRows; ++r) {
    residuals[r] = std::sin(ds.value(r, 1)) + 0.3 * (rng.uniform() - 0.5) + (ds.value(r, 2) > 10.0 ? 2.0 : 0.0);
    weights[r] = r % 4 == 0 ? 2.5 : 1.0;
  }
  const SearchCase cases[] = {
      {"squared error scan", LossConfig::l2(), {}, {}, {}, std::nullopt},
      {"absolute loss", LossConfig::l1(), {}, {}, {}, std::nullopt},
      {"quantile loss", LossConfig::quantile(0.3), {}, {}, {}, std::nullopt},
      {"huber loss, monotone", LossConfig::huber(0.5), {0, 1, -1, 0}, {}, {}, std::nullopt},
      {"monotone squared error", LossConfig::l2(), {1, 0, 0, -1}, {}, {}, std::nullopt},
      {"interaction constraints", LossConfig::l1(), {}, {{0, 1}, {1, 3}}, {1}, std::nullopt},
      {"histogram sweep, absolute loss", LossConfig::l1(), {}, {}, {}, 8},
      {"histogram sweep, monotone", LossConfig::l2(), {0, -1, 1, 0}, {}, {}, 16},
  };
  std::vector<RowIndex> all(kRows);
  for (RowIndex r = 0; r < kRows; ++r) all[r] = r;
  for (const SearchCase& c : cases) {
    TrainingConfig config = default_training_config();
    config.loss = c.loss;
    config.min_samples_leaf = 3;
    config.monotonic_constraints = c.monotone;
    config.interaction_constraints = c.groups;
    const SplitterKind kind = c.histogram_bins ? SplitterKind::axis_histogram(*c.histogram_bins) : SplitterKind::axis();
    const TreeBuilderSettings s = tree_builder_settings(config, {kind});
    // The context keeps orders for every one of these searches, the histogram sweeps included.
    const TreeBuilderContext context = build_tree_context(ds, s);
    ASSERT_FALSE(context.feature_orders.empty()) << c.name;
    FeatureOrderPool pool;
    std::vector<std::uint8_t> sides(kRows);
    // A large child (whose search without an order walks the fit's order) and a small grandchild
    // (which sorts its own rows).
    std::vector<RowIndex> left, right, small, rest;
    partition(all, [](RowIndex r) { return r % 3 != 0; }, 4, left, right);
    ASSERT_TRUE(mark_sides(sides, all, left, right));
    const ChildOrders children =
        split_feature_orders(pool, context.feature_orders, sides, kRows, true, left.size(), false);
    partition(left, [](RowIndex r) { return r % 23 < 2; }, 6, small, rest);
    ASSERT_TRUE(mark_sides(sides, left, small, rest));
    const ChildOrders grand =
        split_feature_orders(pool, children.left->orders, sides, left.size(), true, small.size(), false);
    ASSERT_LT(small.size() * 16, kRows);
    for (const auto& [rows, orders] :
         {std::pair{&left, &children.left->orders}, std::pair{&small, &grand.left->orders}}) {
      const std::string what = std::string(c.name) + (rows == &small ? ", small node" : ", large node");
      const double parent = node_loss(s, residuals, weights, *rows);
      FitProfile profile(false);
      auto search = [&](const FeatureOrders* order, std::vector<RowIndex>& scratch) {
        SplitSearchInputs in{s, ds, residuals, weights, *rows, scratch, context, nullptr, true, {}, c.path, nullptr,
                             profile};
        in.node_order = order;
        std::optional<SplitCandidate> best;
        SplitSearchState state{in, parent, best};
        if (c.histogram_bins) {
          histogram_split_search(state, *c.histogram_bins);
        } else {
          axis_split_search(state);
        }
        return best;
      };
      std::vector<RowIndex> scratch_carried(rows->size()), scratch_derived(rows->size());
      const auto carried = search(orders, scratch_carried);
      const auto derived = search(nullptr, scratch_derived);
      ASSERT_TRUE(derived) << what;
      ASSERT_TRUE(carried) << what;
      EXPECT_EQ(carried->split, derived->split) << what;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(carried->gain), std::bit_cast<std::uint64_t>(derived->gain)) << what;
      EXPECT_EQ(carried->scratch_left_count, derived->scratch_left_count) << what;
      if (derived->scratch_left_count) {
        EXPECT_EQ(scratch_carried, scratch_derived) << what;
      }
      EXPECT_EQ(carried->left_rows, derived->left_rows) << what;
      EXPECT_EQ(carried->right_rows, derived->right_rows) << what;
    }
  }
}

// The pool hands out the smallest kept buffer that fits, and keeps no more than its limit (the larger
// buffers first), so a fit's memory does not grow with its trees.
TEST(FeatureOrders, PoolReusesWithinItsLimit) {
  FeatureOrderPool pool(100);
  auto buffer = [&](std::size_t entries) { return pool.acquire(entries); };
  FeatureOrderPool::Buffer a = buffer(60), b = buffer(30), c = buffer(20), d = buffer(101);
  const double* a_values = a.values.get();
  const double* b_values = b.values.get();
  pool.release(std::move(d));  // over the limit alone: not kept
  EXPECT_EQ(pool.kept_entries(), 0u);
  pool.release(std::move(c));
  pool.release(std::move(b));
  pool.release(std::move(a));  // 110 entries: the smallest (20) goes
  EXPECT_EQ(pool.kept_entries(), 90u);
  const FeatureOrderPool::Buffer again = pool.acquire(25);
  EXPECT_EQ(again.values.get(), b_values);
  EXPECT_EQ(again.capacity, 30u);
  const FeatureOrderPool::Buffer big = pool.acquire(40);
  EXPECT_EQ(big.values.get(), a_values);
  EXPECT_EQ(pool.kept_entries(), 0u);
  const FeatureOrderPool::Buffer fresh = pool.acquire(10);
  EXPECT_EQ(fresh.capacity, 10u);
}

}  // namespace
}  // namespace vantrel::core

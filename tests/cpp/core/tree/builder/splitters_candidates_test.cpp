#include <cmath>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "builder_test_support.hpp"
#include "vantrel/core/booster/fit.hpp"
#include "vantrel/core/tree/builder/gains.hpp"
#include "vantrel/core/tree/builder/periodic_sparse_candidates.hpp"
#include "vantrel/core/tree/builder/spatial_candidates.hpp"
#include "vantrel/core/tree/routing.hpp"

namespace vantrel::core {
namespace {

using testing::Lcg;
using testing::make_dataset;

TreeBuilderSettings settings_for(LossConfig loss, std::size_t min_samples_leaf) {
  TrainingConfig c = default_training_config();
  c.loss = loss;
  c.min_samples_leaf = min_samples_leaf;
  return tree_builder_settings(c, {SplitterKind::axis()});
}

std::vector<RowIndex> all_rows(std::size_t n) {
  std::vector<RowIndex> rows(n);
  std::iota(rows.begin(), rows.end(), RowIndex{0});
  return rows;
}

// Rows, residuals and weights of one node with every training row.
struct SearchNode {
  Dataset dataset;
  std::vector<double> residuals;
  std::vector<double> weights;
  std::vector<RowIndex> rows;
  std::vector<std::size_t> path;

  NodeSearchInputs inputs(const TreeBuilderSettings& s) const {
    return {s, dataset, residuals, weights, rows, node_loss(s, residuals, weights, rows), path};
  }
};

SearchNode make_node(Dataset dataset, std::vector<double> residuals, std::vector<double> weights = {}) {
  const std::size_t n = dataset.rows();
  if (weights.empty()) weights.assign(n, 1.0);
  return {std::move(dataset), std::move(residuals), std::move(weights), all_rows(n), {}};
}

// The candidate's children are exactly the rows its split routes left and right.
void expect_routing_matches(const SearchNode& node, const SplitCandidate& c) {
  std::vector<RowIndex> left, right;
  for (const RowIndex r : node.rows) (goes_left_dataset(c.split, node.dataset, r) ? left : right).push_back(r);
  auto sorted = [](std::vector<RowIndex> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(c.left_rows), left);
  EXPECT_EQ(sorted(c.right_rows), right);
}

SearchNode uniform_plane(std::size_t n, const std::function<double(double, double)>& target) {
  Lcg rng(7);
  std::vector<double> v(n * 2), y(n);
  for (std::size_t r = 0; r < n; ++r) {
    v[2 * r] = rng.uniform();
    v[2 * r + 1] = rng.uniform();
    y[r] = target(v[2 * r], v[2 * r + 1]);
  }
  return make_node(dataset_from_values(n, 2, std::move(v)), std::move(y));
}

TEST(SpatialSplitters, DiagonalFindsTheLineInBothForms) {
  const SearchNode node = uniform_plane(400, [](double x, double y) { return x + y > 1.0 ? 1.0 : 0.0; });
  for (const LossConfig& loss : {LossConfig::l2(), LossConfig::l1()}) {
    const auto s = settings_for(loss, 5);
    const auto in = node.inputs(s);
    std::optional<SplitCandidate> c;
    if (loss.is_squared_error()) {
      const auto scan = scan_diagonal_split(in, 0, 1, 0, 1.0, 1.0);
      ASSERT_TRUE(scan);
      EXPECT_NEAR(scan->gain, in.parent_loss, 1e-9);  // a perfect separation
      EXPECT_EQ(scan->left_sums.row_count + scan->right_sums.row_count, 400u);
    } else {
      c = search_diagonal_split(in, 0, 1, 0, 1.0, 1.0);
      ASSERT_TRUE(c);
      expect_routing_matches(node, *c);
      const auto& d = *c->split.as<Split::Diagonal2D>();
      EXPECT_NEAR(d.threshold, 1.0, 0.05);
      EXPECT_TRUE(d.missing_goes_left);
    }
  }
}

TEST(SpatialSplitters, GaussianFindsTheDisc) {
  const SearchNode node = uniform_plane(600, [](double x, double y) {
    return std::hypot(x - 0.5, y - 0.5) <= 0.3 ? 2.0 : 0.0;
  });
  const auto s = settings_for(LossConfig::l2(), 5);
  const auto in = node.inputs(s);
  const auto scan = scan_gaussian_split(in, 0, 1);
  ASSERT_TRUE(scan);
  const auto& g = *scan->split.as<Split::Gaussian2D>();
  EXPECT_NEAR(g.radius, 0.3, 0.05);
  EXPECT_GT(scan->gain, 0.8 * in.parent_loss);
  const auto exact = search_gaussian_split(node.inputs(settings_for(LossConfig::huber(1.0), 5)), 0, 1);
  ASSERT_TRUE(exact);
  expect_routing_matches(node, *exact);
  EXPECT_NEAR(exact->split.as<Split::Gaussian2D>()->radius, 0.3, 0.05);
}

TEST(SpatialSplitters, ThresholdsAndRadiiBetweenDistinctNeighbours) {
  // Projections 0, 0, 1, 2: thresholds 0.5 and 1.5 only.
  const Dataset line = make_dataset(4, 2, [](std::size_t r, std::size_t c) { return c == 0 ? std::vector<double>{0, 0, 1, 2}[r] : 0.0; });
  const auto s = settings_for(LossConfig::l1(), 1);
  const struct {
    std::vector<double> residuals;
    double threshold;
  } cases[] = {{{0, 0, 5, 5}, 0.5}, {{0, 0, 0, 5}, 1.5}, {{0, 5, 0, 0}, 0.5}};
  for (const auto& c : cases) {
    const SearchNode node = make_node(line, c.residuals);
    const auto best = search_diagonal_split(node.inputs(s), 0, 1, 0, 1.0, 1.0);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->split.as<Split::Diagonal2D>()->threshold, c.threshold);
  }
  // Distances 1 and 3 around the weighted centroid (0, 0): radius 2 exact, sqrt(5) in the scan.
  const Dataset two = make_dataset(2, 2, [](std::size_t r, std::size_t c) { return c == 0 ? (r == 0 ? 1.0 : -3.0) : 0.0; });
  const SearchNode node = make_node(two, {0.0, 1.0}, {3.0, 1.0});
  EXPECT_EQ(search_gaussian_split(node.inputs(settings_for(LossConfig::l1(), 1)), 0, 1)->split.as<Split::Gaussian2D>()->radius, 2.0);
  EXPECT_EQ(scan_gaussian_split(node.inputs(settings_for(LossConfig::l2(), 1)), 0, 1)->split.as<Split::Gaussian2D>()->radius,
            std::sqrt(5.0));
}

TEST(SpatialSplitters, CentresAdmissionAndMinimumLeaf) {
  const SearchNode flat = uniform_plane(50, [](double, double) { return 1.0; });
  // Every residual equals the mean: the high group is every row and duplicates the first centre.
  EXPECT_EQ(gaussian_candidate_centres(flat.dataset, 0, 1, flat.residuals, flat.weights, flat.rows, 5).size(), 1u);
  const SearchNode split = uniform_plane(50, [](double x, double) { return x; });
  EXPECT_EQ(gaussian_candidate_centres(split.dataset, 0, 1, split.residuals, split.weights, split.rows, 5).size(), 3u);
  EXPECT_FALSE(weighted_centroid(split.dataset, 0, 1, std::vector<double>(50, 0.0), split.rows));

  // 39 rows with min_samples_leaf 20: the scan yields nothing.
  const SearchNode small = uniform_plane(39, [](double x, double) { return x; });
  EXPECT_FALSE(scan_diagonal_split(small.inputs(settings_for(LossConfig::l2(), 20)), 0, 1, 0, 1.0, 1.0));
  EXPECT_FALSE(search_diagonal_split(small.inputs(settings_for(LossConfig::l1(), 20)), 0, 1, 0, 1.0, 1.0));

  // A categorical feature never takes part in a pair; interaction groups [[0, 2], [1]] refuse (0, 1).
  Lcg rng(3);
  Dataset three = make_dataset(60, 3, [&](std::size_t, std::size_t) { return rng.uniform(); });
  std::vector<double> y(60);
  for (std::size_t r = 0; r < 60; ++r) y[r] = three.value(r, 0) + three.value(r, 2) > 1.0 ? 1.0 : 0.0;
  SearchNode node = make_node(three, y);
  auto s = settings_for(LossConfig::l2(), 5);
  s.interaction_constraints = {{0, 2}, {1}};
  EXPECT_FALSE(scan_diagonal_split(node.inputs(s), 0, 1, 0, 1.0, 1.0));
  EXPECT_TRUE(scan_diagonal_split(node.inputs(s), 0, 2, 0, 1.0, 1.0));
  node.dataset = attach_feature_schema(three, FeatureSchema{{"a", "b", "c"},
                                                            {FeatureKind::categorical(), FeatureKind::numeric(),
                                                             FeatureKind::spatial()}});
  const auto plain = settings_for(LossConfig::l2(), 5);
  EXPECT_FALSE(scan_diagonal_split(node.inputs(plain), 0, 2, 0, 1.0, 1.0));
  EXPECT_FALSE(search_gaussian_split(node.inputs(settings_for(LossConfig::l1(), 5)), 0, 2));
  EXPECT_TRUE(scan_gaussian_split(node.inputs(plain), 1, 2));
}

TEST(PeriodicSplitters, IntervalWrappingPastZero) {
  EXPECT_EQ(reduce_periodic(25.0, 24.0), 1.0);
  EXPECT_EQ(reduce_periodic(-1.0, 24.0), 23.0);
  EXPECT_EQ(reduce_periodic(24.0, 24.0), 0.0);
  EXPECT_TRUE(std::signbit(reduce_periodic(-24.0, 24.0)));
  // Hours 23 and 1 carry the signal, 12 does not: the narrowest winning interval is [23, 1].
  const Dataset hours = make_dataset(6, 1, [](std::size_t r, std::size_t) { return std::vector<double>{1, 23, 12, 1, 23, 12}[r]; });
  const SearchNode node = make_node(hours, {5, 5, 0, 5, 5, 0});
  for (const LossConfig& loss : {LossConfig::l2(), LossConfig::l1()}) {
    const auto s = settings_for(loss, 1);
    const auto c = loss.is_squared_error() ? scan_periodic_split(node.inputs(s), 0, 24.0)
                                           : search_periodic_split(node.inputs(s), 0, 24.0);
    ASSERT_TRUE(c);
    const auto& p = *c->split.as<Split::PeriodicInterval>();
    EXPECT_EQ(p.start, 23.0);
    EXPECT_EQ(p.end, 1.0);
    EXPECT_EQ(p.period, 24.0);
    expect_routing_matches(node, *c);
  }
  // Without a schema the column must look periodic: values 8..20 or a value outside [0, 24] exclude it.
  const auto s = settings_for(LossConfig::l2(), 1);
  const Dataset narrow = make_dataset(4, 1, [](std::size_t r, std::size_t) { return 8.0 + 4.0 * r; });
  EXPECT_FALSE(scan_periodic_split(make_node(narrow, {0, 1, 0, 1}).inputs(s), 0, 24.0));
  const Dataset negative = make_dataset(4, 1, [](std::size_t r, std::size_t) { return std::vector<double>{1, 12, 23, -1}[r]; });
  EXPECT_FALSE(scan_periodic_split(make_node(negative, {0, 1, 0, 1}).inputs(s), 0, 24.0));
  // Values closer than 1e-12 form one boundary value: nothing to separate.
  const Dataset close = make_dataset(2, 1, [](std::size_t r, std::size_t) { return r == 0 ? 5.0 : 5.0 + 1e-13; });
  EXPECT_FALSE(scan_periodic_split(make_node(close, {0, 1}).inputs(s), 0, 6.0));
}

TEST(PeriodicSplitters, ScanAgreesWithTheExactSearch) {
  // Whole-number residuals keep the sums exact, so both forms rank the intervals alike.
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    Lcg rng(seed);
    const std::size_t n = 60;
    std::vector<double> residuals(n);
    const Dataset hours = make_dataset(n, 1, [&](std::size_t, std::size_t) { return std::floor(rng.uniform() * 24.0); });
    for (double& r : residuals) r = std::floor(rng.uniform() * 7.0);
    const SearchNode node = make_node(hours, residuals);
    const auto s = settings_for(LossConfig::l2(), 4);
    const auto scan = scan_periodic_split(node.inputs(s), 0, 24.0);
    const auto exact = search_periodic_split(node.inputs(s), 0, 24.0);
    ASSERT_EQ(scan.has_value(), exact.has_value()) << seed;
    if (!scan) continue;
    EXPECT_EQ(*scan->split.as<Split::PeriodicInterval>(), *exact->split.as<Split::PeriodicInterval>()) << seed;
    EXPECT_NEAR(scan->gain, exact->gain, 1e-9) << seed;
    EXPECT_EQ(scan->left_rows, exact->left_rows) << seed;
  }
}

TEST(SpatialSplitters, ScanAgreesWithTheExactSearch) {
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    Lcg rng(seed);
    const std::size_t n = 50;
    const Dataset grid = make_dataset(n, 2, [&](std::size_t, std::size_t) { return std::floor(rng.uniform() * 10.0); });
    std::vector<double> residuals(n);
    for (double& r : residuals) r = std::floor(rng.uniform() * 5.0);
    const SearchNode node = make_node(grid, residuals);
    const auto s = settings_for(LossConfig::l2(), 3);
    for (std::size_t d = 0; d < 3; ++d) {
      const double nx = d == 2 ? -1.0 : 1.0, ny = d == 1 ? -1.0 : 1.0;
      const auto scan = scan_diagonal_split(node.inputs(s), 0, 1, d, nx, ny);
      const auto exact = search_diagonal_split(node.inputs(s), 0, 1, d, nx, ny);
      ASSERT_EQ(scan.has_value(), exact.has_value()) << seed;
      if (!scan) continue;
      EXPECT_EQ(*scan->split.as<Split::Diagonal2D>(), *exact->split.as<Split::Diagonal2D>()) << seed;
      EXPECT_NEAR(scan->gain, exact->gain, 1e-9) << seed;
    }
    const auto sums = node_sums(node.residuals, node.weights, node.rows);
    const auto set_scan = scan_dense_set_split(node.inputs(s), sums, 1);
    const auto set_exact = search_dense_set_split(node.inputs(s), 1);
    ASSERT_EQ(set_scan.has_value(), set_exact.has_value()) << seed;
    if (set_scan) {
      EXPECT_EQ(set_scan->split, set_exact->split) << seed;
      EXPECT_EQ(set_scan->left_rows, set_exact->left_rows) << seed;
    }
  }
}

TEST(SetSplitters, SparseListAndDenseIds) {
  // Rows carrying id 7 in the sparse column have residual 4.
  const std::size_t n = 12;
  SparseSetColumn column(n);
  std::vector<double> residuals(n, 0.0);
  for (std::size_t r = 0; r < n; ++r) {
    column[r] = r % 3 == 0 ? SparseSetRow{2, 7} : SparseSetRow{2, 9};
    if (r % 3 == 0) residuals[r] = 4.0;
  }
  Dataset d = make_dataset(n, 1, [](std::size_t r, std::size_t) { return r % 2 == 0 ? 3.0 : 2.5; });
  d = attach_sparse_sets(std::move(d), {column});
  const SearchNode node = make_node(d, residuals);
  for (const LossConfig& loss : {LossConfig::l2(), LossConfig::l1()}) {
    const auto s = settings_for(loss, 2);
    const auto in = node.inputs(s);
    const auto sums = node_sums(node.residuals, node.weights, node.rows);
    const auto c = loss.is_squared_error() ? scan_sparse_list_split(in, sums, 0) : search_sparse_list_split(in, 0);
    ASSERT_TRUE(c);
    EXPECT_EQ(*c->split.as<Split::SparseListContainsAny>(), (Split::SparseListContainsAny{0, {7}, false}));
    expect_routing_matches(node, *c);
    // 2.5 is never an id: the only dense id is 3, carried by the even rows.
    const auto dense = loss.is_squared_error() ? scan_dense_set_split(in, sums, 0) : search_dense_set_split(in, 0);
    ASSERT_TRUE(dense);
    EXPECT_EQ(dense->split.as<Split::SparseSetContainsAny>()->ids, std::vector<std::uint64_t>{3});
    expect_routing_matches(node, *dense);
  }
  // With min_samples_leaf 5 an id carried by 4 rows is never a candidate.
  const auto strict = settings_for(LossConfig::l2(), 5);
  EXPECT_FALSE(scan_sparse_list_split(node.inputs(strict), node_sums(node.residuals, node.weights, node.rows), 0));
  EXPECT_EQ(integer_id(3.0), std::optional<std::uint64_t>(3));
  EXPECT_EQ(integer_id(-0.0), std::optional<std::uint64_t>(0));
  for (const double bad : std::vector<double>{2.5, -1.0, INFINITY, NAN, 1.8446744073709552e19}) EXPECT_FALSE(integer_id(bad)) << bad;
  const NodeSums inside{4, 4.0, 16.0, 64.0};
  const NodeSums all{12, 12.0, 16.0, 64.0};
  const auto from_sums = candidate_from_sums(2, Split::SparseSetContainsAny{0, {1}, false}, inside, all);
  ASSERT_TRUE(from_sums);
  EXPECT_DOUBLE_EQ(from_sums->gain, sums_sse(all));
  EXPECT_FALSE(candidate_from_sums(5, Split::SparseSetContainsAny{0, {1}, false}, inside, all));
}

TEST(SplitterDrivers, FoldTheBestCandidateIntoTheNode) {
  const SearchNode node = uniform_plane(300, [](double x, double y) { return x - y > 0.2 ? 1.0 : 0.0; });
  for (const LossConfig& loss : {LossConfig::l2(), LossConfig::l1()}) {
    const auto s = settings_for(loss, 5);
    const TreeBuilderContext context;
    FitProfile profile(false);
    std::vector<RowIndex> scratch(node.rows.size());
    const SplitSearchInputs in{s, node.dataset, node.residuals, node.weights, node.rows, scratch, context, nullptr,
                               true, {}, node.path, nullptr, profile};
    std::optional<SplitCandidate> best;
    SplitSearchState state{in, node_loss(s, node.residuals, node.weights, node.rows), best};
    spatial_diagonal_candidates(state);
    ASSERT_TRUE(best);
    const auto& d = *best->split.as<Split::Diagonal2D>();
    EXPECT_EQ(d.normal_x, 1.0);  // direction (1, -1) describes the line; (-1, 1) only ties with it
    EXPECT_EQ(d.normal_y, -1.0);
    expect_routing_matches(node, *best);
    spatial_gaussian_candidates(state);
    EXPECT_TRUE(best->split.is<Split::Diagonal2D>());
    periodic_split_candidates(state, 0.0);   // no period: nothing
    periodic_split_candidates(state, -24.0);
    sparse_set_split_candidates(state);      // continuous columns hold no ids
    EXPECT_TRUE(best->split.is<Split::Diagonal2D>());
  }
}

TEST(SplitterDrivers, RegressorFitsPickEachSplitterWhereItFits) {
  // Each data set is cut cleanly by one splitter kind; a one-round fit of depth 1 puts it at the root.
  struct Case {
    Dataset dataset;
    std::vector<double> y;
    SplitterKind splitter;
    std::function<bool(const Split&)> expected;
  };
  Lcg rng(99);
  const std::size_t n = 240;
  std::vector<double> plane(n * 2), hours(n), ids(n);
  std::vector<double> y_line(n), y_disc(n), y_hour(n), y_id(n);
  SparseSetColumn lists(n);
  std::vector<double> y_list(n);
  for (std::size_t r = 0; r < n; ++r) {
    const double x = rng.uniform(), yv = rng.uniform();
    plane[2 * r] = x;
    plane[2 * r + 1] = yv;
    y_line[r] = x - yv > 0.1 ? 3.0 : 0.0;
    y_disc[r] = std::hypot(x - 0.5, yv - 0.5) < 0.25 ? 2.0 : 0.0;
    hours[r] = static_cast<double>(r % 24);
    y_hour[r] = (r % 24 >= 22 || r % 24 <= 3) ? 5.0 : 0.0;
    ids[r] = static_cast<double>(r % 6);
    y_id[r] = r % 6 == 4 ? 1.0 : 0.0;
    lists[r] = r % 5 == 2 ? SparseSetRow{1, 8} : SparseSetRow{1};
    y_list[r] = r % 5 == 2 ? -2.0 : 0.0;
  }
  std::vector<Case> cases;
  cases.push_back({dataset_from_values(n, 2, plane), y_line, SplitterKind::diagonal_2d(),
                   [](const Split& s) { return s.is<Split::Diagonal2D>(); }});
  cases.push_back({dataset_from_values(n, 2, plane), y_disc, SplitterKind::gaussian_2d(),
                   [](const Split& s) { return s.is<Split::Gaussian2D>(); }});
  cases.push_back({dataset_from_values(n, 1, hours), y_hour, SplitterKind::periodic(24.0), [](const Split& s) {
                     const auto* p = s.as<Split::PeriodicInterval>();
                     return p != nullptr && p->start > p->end;  // the interval wraps past midnight
                   }});
  cases.push_back({dataset_from_values(n, 1, ids), y_id, SplitterKind::sparse_set(), [](const Split& s) {
                     const auto* d = s.as<Split::SparseSetContainsAny>();
                     return d != nullptr && d->ids == std::vector<std::uint64_t>{4};
                   }});
  cases.push_back({attach_sparse_sets(dataset_from_values(n, 1, ids), {lists}), y_list, SplitterKind::sparse_set(),
                   [](const Split& s) {
                     const auto* l = s.as<Split::SparseListContainsAny>();
                     return l != nullptr && l->ids == std::vector<std::uint64_t>{8};
                   }});
  for (const auto& c : cases) {
    for (const LossConfig& loss : {LossConfig::l2(), LossConfig::l1()}) {
      TrainingConfig config = default_training_config();
      config.n_estimators = 1;
      config.max_depth = 1;
      config.min_samples_leaf = 5;
      config.loss = loss;
      config.splitters = {c.splitter, SplitterKind::axis()};
      const Model model = fit_regressor(build_regressor(config, "cpu"), c.dataset, c.y);
      const auto* root = model.trees.at(0).root.as<Node::Branch>();
      ASSERT_NE(root, nullptr);
      EXPECT_TRUE(c.expected(root->split)) << "splitter " << static_cast<int>(c.splitter.tag) << " loss "
                                           << static_cast<int>(loss.kind());
    }
  }
}

}  // namespace
}  // namespace vantrel::core

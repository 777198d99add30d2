#include <cmath>
#include <limits>

#include "test_support.hpp"
#include "vantrel/geo_core/spatial_weights.hpp"

namespace vantrel::geo_core {
namespace {

using testing::geo_error;
using testing::kInf;
using testing::kNaN;
using Sizes = std::vector<std::size_t>;

TEST(SpatialWeightsNew, ChecksRunInOrder) {
  struct Case {
    std::size_t n;
    Sizes indptr, indices;
    std::vector<double> data;
    std::optional<std::vector<std::string>> ids;
    const char* message;
  };
  const Case cases[] = {
      {0, {0}, {}, {}, {}, "invalid CSR indptr for n_nodes/nnz"},
      {1, {}, {}, {}, {}, "invalid CSR indptr for n_nodes/nnz"},
      {2, {0, 1}, {1}, {1.0}, {}, "invalid CSR indptr for n_nodes/nnz"},
      {2, {1, 1, 1}, {1}, {1.0}, {}, "invalid CSR indptr for n_nodes/nnz"},
      {2, {0, 1, 1}, {0, 1}, {1.0, 1.0}, {}, "invalid CSR indptr for n_nodes/nnz"},
      {std::numeric_limits<std::size_t>::max(), {0}, {}, {}, {}, "invalid CSR indptr for n_nodes/nnz"},
      {2, {0, 2, 1}, {1}, {1.0}, {}, "invalid CSR shape"},
      {2, {0, 1, 1}, {1}, {1.0, 2.0}, {}, "invalid CSR shape"},
      {2, {0, 1, 2}, {2, 0}, {1.0, 1.0}, {}, "CSR indices and data must be valid"},
      {2, {0, 1, 2}, {1, 0}, {-1e-300, 1.0}, {}, "CSR indices and data must be valid"},
      {2, {0, 1, 2}, {1, 0}, {kNaN, 1.0}, {}, "CSR indices and data must be valid"},
      {2, {0, 1, 2}, {1, 0}, {1.0, kInf}, {}, "CSR indices and data must be valid"},
      {2, {0, 1, 2}, {1, 0}, {1.0, 1.0}, std::vector<std::string>{"a"}, "node_ids length must match n_nodes"},
      {2, {0, 1, 2}, {1, 0}, {-0.0, 1.0}, std::vector<std::string>{"a", "b"}, "<no error>"},
      {2, {0, 2, 2}, {1, 1}, {0.0, 1.0}, {}, "<no error>"},  // repeated columns are allowed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(geo_error([&] { spatial_weights_new(c.n, c.indptr, c.indices, c.data, c.ids, false); }), c.message)
        << c.message;
  }
}

TEST(SpatialWeightsFromEdges, SumsRepeatsAndMirrors) {
  const std::vector<SpatialEdge> one = {{0, 1, 1.0}};
  const SpatialWeights w = spatial_weights_from_edges(3, one, true);
  EXPECT_EQ(w.indptr, (Sizes{0, 1, 2, 2}));
  EXPECT_EQ(w.indices, (Sizes{1, 0}));
  EXPECT_EQ(w.data, (std::vector<double>{1.0, 1.0}));
  EXPECT_FALSE(w.node_ids.has_value());
  EXPECT_FALSE(w.row_normalized);
  EXPECT_EQ(spatial_weights_isolated_nodes(w), (Sizes{2}));

  const std::vector<SpatialEdge> both = {{0, 1, 1.0}, {1, 0, 1.0}};
  EXPECT_EQ(spatial_weights_from_edges(2, both, true).data, (std::vector<double>{2.0, 2.0}));
  EXPECT_EQ(spatial_weights_from_edges(2, both, false).data, (std::vector<double>{1.0, 1.0}));

  const std::vector<SpatialEdge> self = {{1, 1, 3.0}};
  const SpatialWeights s = spatial_weights_from_edges(2, self, true);
  EXPECT_EQ(s.indptr, (Sizes{0, 0, 1}));
  EXPECT_EQ(s.data, (std::vector<double>{3.0}));

  const std::vector<SpatialEdge> unsorted = {{0, 2, 1.0}, {0, 1, 2.0}, {0, 2, 0.5}};
  const SpatialWeights u = spatial_weights_from_edges(3, unsorted, false);
  EXPECT_EQ(u.indices, (Sizes{1, 2}));
  EXPECT_EQ(u.data, (std::vector<double>{2.0, 1.5}));

  // An edge of weight 0 is still a stored neighbour; a lone -0.0 sums from 0 to +0.0.
  const std::vector<SpatialEdge> zero = {{0, 1, -0.0}};
  const SpatialWeights z = spatial_weights_from_edges(2, zero, false);
  ASSERT_EQ(z.data.size(), 1u);
  EXPECT_FALSE(std::signbit(z.data[0]));
  EXPECT_TRUE(spatial_weights_isolated_nodes(z) == Sizes{1});
}

TEST(SpatialWeightsFromEdges, RefusesBadEdges) {
  const char* bad = "edges must reference valid nodes with non-negative finite weights";
  const std::vector<std::pair<std::vector<SpatialEdge>, std::string>> cases = {
      {{{0, 2, 1.0}}, bad},
      {{{2, 0, 1.0}}, bad},
      {{{0, 1, -1.0}}, bad},
      {{{0, 1, kNaN}}, bad},
      {{{0, 1, 1.0}, {0, 1, kInf}}, bad},
      {{{0, 1, 1e308}, {0, 1, 1e308}}, "CSR indices and data must be valid"},  // the sum overflows
  };
  for (const auto& [edges, message] : cases) {
    EXPECT_EQ(geo_error([&] { spatial_weights_from_edges(2, edges, false); }), message);
  }
  EXPECT_EQ(geo_error([] { spatial_weights_from_edges(0, {}, true); }), "n_nodes must be positive");
}

TEST(SpatialWeightsFromEdges, NodeCountsNoMemoryHoldsFailAsAllocations) {
  // Row pointers for these counts cannot exist: out of memory, never an internal fault.
  for (const std::size_t n : {std::size_t{1} << 61, std::numeric_limits<std::size_t>::max() / 2,
                              std::numeric_limits<std::size_t>::max()}) {
    EXPECT_THROW(spatial_weights_from_edges(n, {}, false), std::bad_alloc) << n;
  }
}

TEST(SpatialWeightsRowNormalize, DividesRowsWithPositiveSums) {
  const SpatialWeights w = spatial_weights_new(3, {0, 2, 3, 3}, {1, 2, 0}, {1.0, 3.0, 0.0}, std::nullopt, false);
  const SpatialWeights r = spatial_weights_row_normalize(w);
  EXPECT_EQ(r.data, (std::vector<double>{0.25, 0.75, 0.0}));  // row 1 holds only a zero weight
  EXPECT_TRUE(r.row_normalized);
  EXPECT_EQ(r.indptr, w.indptr);
  EXPECT_FALSE(w.row_normalized);  // the input is untouched
  EXPECT_EQ(w.data, (std::vector<double>{1.0, 3.0, 0.0}));
  // Node 2 stores nothing; node 1 stores a zero weight and is not isolated.
  EXPECT_EQ(spatial_weights_isolated_nodes(r), (Sizes{2}));
  EXPECT_TRUE(spatial_weights_row_normalize(r).row_normalized);
}

TEST(SpatialWeightsIsSymmetric, ComparesMirroredEntriesWithinTolerance) {
  const SpatialWeights empty = spatial_weights_new(2, {0, 0, 0}, {}, {}, std::nullopt, false);
  EXPECT_TRUE(spatial_weights_is_symmetric(empty, 0.0));
  for (double bad : {kNaN, kInf, -1.0}) EXPECT_FALSE(spatial_weights_is_symmetric(empty, bad)) << bad;
  EXPECT_TRUE(spatial_weights_is_symmetric(empty, -0.0));

  const auto lone = [](double weight) {
    return spatial_weights_new(2, {0, 1, 1}, {1}, {weight}, std::nullopt, false);
  };
  EXPECT_TRUE(spatial_weights_is_symmetric(lone(0.0), 0.0));
  EXPECT_FALSE(spatial_weights_is_symmetric(lone(1e-9), 0.0));
  EXPECT_TRUE(spatial_weights_is_symmetric(lone(1e-9), 1e-9));

  // Of a pair stored twice, the entry stored last counts.
  const SpatialWeights repeated = spatial_weights_new(2, {0, 2, 3}, {1, 1, 0}, {5.0, 2.0, 2.0}, std::nullopt, false);
  EXPECT_TRUE(spatial_weights_is_symmetric(repeated, 0.0));
  const SpatialWeights first_wins = spatial_weights_new(2, {0, 2, 3}, {1, 1, 0}, {2.0, 5.0, 2.0}, std::nullopt, false);
  EXPECT_FALSE(spatial_weights_is_symmetric(first_wins, 0.0));

  const std::vector<SpatialEdge> edges = {{0, 1, 0.5}, {1, 2, 2.0}, {2, 2, 1.0}};
  EXPECT_TRUE(spatial_weights_is_symmetric(spatial_weights_from_edges(3, edges, true), 0.0));
  EXPECT_FALSE(spatial_weights_is_symmetric(spatial_weights_from_edges(3, edges, false), 1.0));
  EXPECT_TRUE(spatial_weights_is_symmetric(spatial_weights_from_edges(3, edges, false), 2.0));
}

TEST(SpatialWeightsJson, RoundTripsAndRunsTheConstructorChecks) {
  const std::vector<SpatialEdge> edges = {{0, 1, 1.0}};
  const SpatialWeights w = spatial_weights_from_edges(3, edges, true);
  const std::string text = spatial_weights_to_json(w);
  EXPECT_EQ(text, R"({"n_nodes":3,"indptr":[0,1,2,2],"indices":[1,0],"data":[1.0,1.0],"node_ids":null,"row_normalized":false})");
  EXPECT_EQ(spatial_weights_from_json(text), w);

  SpatialWeights named = spatial_weights_row_normalize(w);
  named.node_ids = std::vector<std::string>{"a", "b\"", "c"};
  EXPECT_EQ(spatial_weights_from_json(spatial_weights_to_json(named)), named);

  EXPECT_EQ(spatial_weights_from_json(R"({"row_normalized":true,"data":[],"indices":[],"indptr":[0,0],"n_nodes":1,"x":[1]})"),
            spatial_weights_new(1, {0, 0}, {}, {}, std::nullopt, true));
  EXPECT_EQ(spatial_weights_from_json(R"([1,[0,0],[],[],null,false])"),
            spatial_weights_new(1, {0, 0}, {}, {}, std::nullopt, false));

  const std::vector<std::pair<std::string, std::string>> failures = {
      {R"({"n_nodes":1,"indptr":[0,0],"indices":[],"data":[]})",
       "serialization failed: missing field `row_normalized` at line 1 column 51"},
      {R"({"n_nodes":1,"n_nodes":1})", "serialization failed: duplicate field `n_nodes` at line 1 column 22"},
      {R"([1,[0,0],[],[]])",
       "serialization failed: invalid length 4, expected struct SpatialWeights with 6 elements at line 1 column 15"},
      {R"({"n_nodes":1,"indptr":[0,1],"indices":[0],"data":[-1.0],"row_normalized":false})",
       "CSR indices and data must be valid"},
      {R"({"n_nodes":1,"indptr":[0,0],"indices":[],"data":[],"row_normalized":false} x)",
       "serialization failed: trailing characters at line 1 column 76"},
  };
  for (const auto& [json, message] : failures) {
    EXPECT_EQ(geo_error([&] { spatial_weights_from_json(json); }), message) << json;
  }
}

TEST(SpatialWeightsJson, RefusesToWriteWhatCouldNotBeReadBack) {
  SpatialWeights assembled = spatial_weights_new(1, {0, 1}, {0}, {1.0}, std::nullopt, false);
  assembled.data[0] = kNaN;  // bypassing the constructor
  EXPECT_EQ(geo_error([&] { spatial_weights_to_json(assembled); }),
            "serialization failed: cannot write a non-finite number in field `data`");
}

TEST(GeoCoreError, DisplaysMessagesAsThemselvesAndJsonFailuresWithAPrefix) {
  EXPECT_STREQ(GeoCoreError::message("invalid CSR shape").what(), "invalid CSR shape");
  const GeoCoreError json = GeoCoreError::json("expected value at line 1 column 1");
  EXPECT_EQ(json.kind(), GeoCoreErrorKind::Json);
  EXPECT_EQ(json.message(), "expected value at line 1 column 1");
  EXPECT_STREQ(json.what(), "serialization failed: expected value at line 1 column 1");
}

}  // namespace
}  // namespace vantrel::geo_core

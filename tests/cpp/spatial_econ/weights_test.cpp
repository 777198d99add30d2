#include "test_support.hpp"
#include "vantrel/accel/backend.hpp"
#include "vantrel/spatial_econ/weights.hpp"

namespace vantrel::spatial_econ {
namespace {

using testing::error_of;
using U = std::vector<std::uint64_t>;
using D = std::vector<double>;

TEST(SpatialWeightsFromTriplets, RefusalsInOrder) {
  struct Case {
    std::size_t rows, cols;
    U r, c;
    D v;
    const char* message;
  };
  const Case cases[] = {
      {2, 3, {}, {}, {}, "spatial weights must be square"},
      {2, 2, {0}, {1}, {}, "weights rows, cols, and values must have the same length"},
      {2, 2, {0, 1}, {1, 1}, {1.0, NAN}, "spatial weights must contain only finite values"},
      {2, 2, {1}, {1}, {NAN}, "spatial weights must contain only finite values"},  // value before diagonal
      {2, 2, {0, 1}, {1, 1}, {1.0, 2.0}, "spatial econometric weights must have a zero diagonal"},
      {0, 0, {}, {}, {}, "geo core error: n_nodes must be positive"},
      {2, 2, {0}, {1}, {-1.0}, "geo core error: edges must reference valid nodes with non-negative finite weights"},
      {2, 2, {0}, {2}, {1.0}, "geo core error: edges must reference valid nodes with non-negative finite weights"},
      {2, 2, {1, 0}, {1, 1}, {0.0, 1.0}, "<no error>"},  // a zero diagonal weight is dropped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { spatial_weights_from_triplets(c.rows, c.cols, c.r, c.c, c.v, true); }), c.message)
        << c.message;
  }
}

TEST(SpatialWeightsFromTriplets, SumsRepeatsAndStandardisesRows) {
  const auto w = spatial_weights_from_triplets(3, 3, U{0, 0, 0, 1}, U{2, 1, 2, 0}, D{1.0, 2.0, 1.0, -0.0}, false);
  EXPECT_EQ(w.indptr, (std::vector<std::size_t>{0, 2, 2, 2}));
  EXPECT_EQ(w.indices, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(w.data, (D{2.0, 2.0}));
  const auto r = spatial_weights_from_triplets(3, 3, U{0, 0, 0}, U{2, 1, 2}, D{1.0, 2.0, 1.0}, true);
  EXPECT_EQ(r.data, (D{0.5, 0.5}));
  EXPECT_TRUE(r.row_normalized);
}

TEST(ValidateSpatialWeights, StructureThenEntries) {
  geo_core::SpatialWeights w;
  const auto check = [&] { return error_of([&] { validate_spatial_weights(w); }); };
  const char* structure = "spatial weights must be a valid square CSR matrix";
  w = {2, {0, 1, 2}, {1, 0}, {1.0, 1.0}, std::nullopt, false};
  EXPECT_EQ(check(), "<no error>");
  w = {0, {0}, {}, {}, std::nullopt, false};
  EXPECT_EQ(check(), structure);
  w = {3, {0, 2, 1, 3}, {1, 2, 0}, {1.0, 1.0, 1.0}, std::nullopt, false};
  EXPECT_EQ(check(), structure);
  w = {2, {0, 1, 2}, {1, 0}, {1.0}, std::nullopt, false};
  EXPECT_EQ(check(), structure);
  w = {2, {0, 1, 2}, {2, 0}, {1.0, 1.0}, std::nullopt, false};
  EXPECT_EQ(check(), "spatial weights must have valid columns and non-negative finite values");
  w = {2, {0, 1, 2}, {1, 0}, {-1e-300, 1.0}, std::nullopt, false};
  EXPECT_EQ(check(), "spatial weights must have valid columns and non-negative finite values");
  w = {2, {0, 1, 2}, {0, 0}, {1.0, 1.0}, std::nullopt, false};
  EXPECT_EQ(check(), "spatial econometric weights must have a zero diagonal");
  w = {2, {0, 1, 2}, {0, 0}, {-0.0, 1.0}, std::nullopt, false};
  EXPECT_EQ(check(), "<no error>");
}

TEST(SpatialLagVector, SumsStoredEntriesAndChecksLength) {
  const auto cpu = accel::resolve_backend_selection("cpu");
  const auto w = spatial_weights_from_triplets(3, 3, U{0, 0, 2}, U{1, 2, 0}, D{0.5, 2.0, 1.0}, false);
  EXPECT_EQ(spatial_lag_vector(w, D{1, 2, 3}, cpu), (D{7.0, 0.0, 1.0}));
  EXPECT_EQ(error_of([&] { spatial_lag_vector(w, D{1, 2}, cpu); }), "vector length must match spatial weights columns");
  const accel::Matrix<double> rows{{1, 2, 3, 4}, 2, 2};
  EXPECT_EQ(affine_fitted_values(rows.view(), D{1, -1}, 0.5, cpu), (D{-0.5, -0.5}));
}

}  // namespace
}  // namespace vantrel::spatial_econ

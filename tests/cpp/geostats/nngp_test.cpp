#include <cmath>
#include <random>

#include "test_support.hpp"
#include "vantrel/geostats/nngp.hpp"

namespace vantrel::geostats {
namespace {

using testing::error_of;
using Points = std::vector<Point>;
using Values = std::vector<double>;

NearestNeighborGPRegressor model_with(std::size_t neighbors, CovarianceKernel kernel = CovarianceKernel::Exponential,
                                      double angle = 0.0, double scaling = 1.0) {
  NearestNeighborGPConfig config;
  config.range = 3.0;
  config.sill = 2.0;
  config.nugget = 0.05;
  config.n_neighbors = neighbors;
  config.kernel = kernel;
  config.anisotropy_angle_degrees = angle;
  config.anisotropy_scaling = scaling;
  return new_nearest_neighbor_gp(config);
}

// Mean and variance of the full simple-kriging system, solved by Gaussian elimination.
std::pair<double, double> dense_gp(const NearestNeighborGPConfig& c, const Points& t, const Values& y, const Point& q) {
  const std::size_t n = t.size();
  double mean = 0.0;
  for (double v : y) mean += v;
  mean /= static_cast<double>(n);
  const auto cov = [&](const Point& a, const Point& b) {
    return kernel_correlation(c.kernel, std::hypot(a[0] - b[0], a[1] - b[1]) / c.range) * c.sill;
  };
  std::vector<std::vector<double>> a(n, std::vector<double>(n + 2));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) a[i][j] = cov(t[i], t[j]) + (i == j ? c.nugget : 0.0);
    a[i][n] = y[i] - mean;
    a[i][n + 1] = cov(t[i], q);
  }
  for (std::size_t col = 0; col < n; ++col) {
    for (std::size_t r = col + 1; r < n; ++r) {
      const double f = a[r][col] / a[col][col];
      for (std::size_t j = col; j < n + 2; ++j) a[r][j] -= f * a[col][j];
    }
  }
  std::vector<double> alpha(n), beta(n);
  for (std::size_t i = n; i-- > 0;) {
    double sa = a[i][n], sb = a[i][n + 1];
    for (std::size_t j = i + 1; j < n; ++j) {
      sa -= a[i][j] * alpha[j];
      sb -= a[i][j] * beta[j];
    }
    alpha[i] = sa / a[i][i];
    beta[i] = sb / a[i][i];
  }
  double m = mean, reduction = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    m += cov(t[i], q) * alpha[i];
    reduction += cov(t[i], q) * beta[i];
  }
  return {m, c.sill + c.nugget - reduction};
}

TEST(NearestNeighborGP, EqualsTheDenseGpWhenEveryPointIsANeighbour) {
  std::mt19937_64 engine(4);
  std::uniform_real_distribution<double> u(0.0, 10.0);
  Points coords(40);
  Values y(40);
  for (std::size_t i = 0; i < 40; ++i) {
    coords[i] = {u(engine), u(engine)};
    y[i] = std::sin(coords[i][0]) + 0.1 * coords[i][1];
  }
  const Points queries = {{5.0, 5.0}, {0.1, 9.0}, coords[3], {12.0, -1.0}};
  for (const auto kernel : {CovarianceKernel::Exponential, CovarianceKernel::Gaussian, CovarianceKernel::Matern32,
                            CovarianceKernel::Matern52}) {
    NearestNeighborGPRegressor model = model_with(100, kernel);
    fit_nngp_from_coordinates(model, coords, y);
    const auto predictions = predict_nngp_from_coordinates(model, queries);
    for (std::size_t q = 0; q < queries.size(); ++q) {
      const auto [mean, variance] = dense_gp(model.config, coords, y, queries[q]);
      EXPECT_NEAR(predictions[q].mean, mean, 1e-8) << covariance_kernel_name(kernel) << " " << q;
      EXPECT_NEAR(predictions[q].variance, std::max(variance, 0.0), 1e-8) << covariance_kernel_name(kernel) << " " << q;
      EXPECT_EQ(predictions[q].neighbors.size(), 40u);
    }
  }
}

TEST(NearestNeighborGP, KdTreeAndExhaustiveSearchAgreeIncludingTies) {
  // A lattice has many equidistant points; ties go to the lower index on both paths.
  Points points;
  for (int r = 0; r < 30; ++r) {
    for (int c = 0; c < 30; ++c) points.push_back({static_cast<double>(c), static_cast<double>(r)});
  }
  const KdTree tree = build_kd_tree(points);
  std::mt19937_64 engine(5);
  std::uniform_real_distribution<double> u(-2.0, 32.0);
  std::vector<Point> queries = {{10.0, 10.0}, {10.5, 10.5}, {0.0, 0.0}, {-0.0, 29.0}};
  for (int i = 0; i < 200; ++i) queries.push_back({u(engine), u(engine)});
  for (const Point& q : queries) {
    for (const std::size_t k : {1, 4, 9, 16}) EXPECT_EQ(kd_tree_nearest(tree, points, q, k), brute_force_neighbors(points, q, k));
  }
  EXPECT_EQ(brute_force_neighbors(points, {10.5, 10.5}, 4), (std::vector<std::size_t>{310, 311, 340, 341}));
  EXPECT_EQ(brute_force_neighbors(Points{{0, 0}, {1, 0}}, {0.5, 0.0}, 5), (std::vector<std::size_t>{0, 1}));

  // Predictions are identical at the threshold and one past it (a tree is built only then).
  Values y(points.size());
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = std::cos(points[i][0] / 3.0) * points[i][1];
  NearestNeighborGPRegressor exhaustive = model_with(12, CovarianceKernel::Matern52, 25.0, 1.5);
  exhaustive.config.brute_force_threshold = points.size();
  fit_nngp_from_coordinates(exhaustive, points, y);
  NearestNeighborGPRegressor treed = exhaustive;
  treed.config.brute_force_threshold = points.size() - 1;
  fit_nngp_from_coordinates(treed, points, y);
  EXPECT_FALSE(exhaustive.kd_tree.has_value());
  EXPECT_TRUE(treed.kd_tree.has_value());
  EXPECT_EQ(predict_nngp_from_coordinates(exhaustive, queries), predict_nngp_from_coordinates(treed, queries));
}

TEST(NearestNeighborGP, SinglePointAndDistanceMatrixMode) {
  NearestNeighborGPConfig defaults;
  NearestNeighborGPRegressor model = new_nearest_neighbor_gp(defaults);
  fit_nngp_from_coordinates(model, Points{{1.0, 1.0}}, Values{3.0});
  const auto at = predict_nngp_from_coordinates(model, Points{{1.0, 1.0}, {2.0, 1.0}});
  EXPECT_EQ(at[0].mean, 3.0);
  EXPECT_NEAR(at[0].variance, (2.0 * 1.0 * 1e-6 + 1e-12) / (1.0 + 1e-6), 1e-15);
  const double c = std::exp(-1.0);
  EXPECT_NEAR(at[1].variance, (1.0 + 1e-6) - c * c / (1.0 + 1e-6), 1e-12);
  EXPECT_EQ(predict_nngp_from_coordinates(model, Points{}).size(), 0u);

  // The same training set as a distance matrix gives the same predictions.
  const Points coords = {{0, 0}, {1, 0}, {0, 2}, {3, 3}};
  const Values y = {1, -1, 2, 0.5};
  accel::Matrix<double> d = accel::Matrix<double>::filled(4, 4);
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = 0; j < 4; ++j) {
      const double d1 = coords[i][1] - coords[j][1];
      const double d0 = coords[i][0] - coords[j][0];
      d.values[i * 4 + j] = std::sqrt(d1 * d1 + d0 * d0);
    }
  }
  NearestNeighborGPRegressor by_coords = model_with(3);
  fit_nngp_from_coordinates(by_coords, coords, y);
  NearestNeighborGPRegressor by_matrix = model_with(3);
  fit_nngp_from_distance_matrix(by_matrix, d.view(), y);
  EXPECT_TRUE(by_matrix.uses_precomputed_distances());
  const Point q = {0.5, 0.5};
  std::vector<double> row(4);
  for (std::size_t j = 0; j < 4; ++j) {
    const double d1 = q[1] - coords[j][1];
    const double d0 = q[0] - coords[j][0];
    row[j] = std::sqrt(d1 * d1 + d0 * d0);
  }
  EXPECT_EQ(predict_nngp_from_coordinates(by_coords, Points{q}),
            predict_nngp_from_distance_matrix(by_matrix, accel::MatrixView<double>{row, 1, 4}));
}

TEST(NearestNeighborGP, RefusalsAndModes) {
  NearestNeighborGPRegressor model = model_with(4);
  EXPECT_EQ(error_of([&] { predict_nngp_from_coordinates(model, Points{{0, 0}}); }), "model is not fitted");
  EXPECT_EQ(error_of([&] { predict_nngp_from_distance_matrix(model, {}); }), "model is not fitted");
  EXPECT_EQ(error_of([&] { fit_nngp_from_coordinates(model, Points{{0, 0}}, Values{}); }),
            "invalid input: coords and y must have the same row count");
  EXPECT_EQ(error_of([&] { fit_nngp_from_coordinates(model, Points{}, Values{}); }),
            "invalid input: at least one observation is required");
  EXPECT_EQ(error_of([&] { fit_nngp_from_coordinates(model, Points{{0, 0}, {1, 0}}, Values{1, NAN}); }),
            "invalid input: non-finite coordinate or target at row 1");
  EXPECT_EQ(error_of([&] { fit_nngp_from_coordinates(model, Points{{1, 1}, {-0.0, 0}, {0, 0}}, Values{1, 2, 3}); }),
            "invalid input: duplicate coordinates at rows 1 and 2; jitter or aggregate duplicates before fitting");
  model.config.duplicate_tolerance = 0.5;
  EXPECT_EQ(error_of([&] { fit_nngp_from_coordinates(model, Points{{0, 0}, {0.5, 0}}, Values{1, 2}); }),
            "invalid input: duplicate coordinates at rows 0 and 1; jitter or aggregate duplicates before fitting");
  EXPECT_EQ(error_of([&] { fit_nngp_from_coordinates(model, Points{{0, 0}, {0.5000001, 0}}, Values{1, 2}); }),
            "<no error>");
  EXPECT_EQ(error_of([&] { predict_nngp_from_distance_matrix(model, {}); }),
            "invalid input: model was fit with coordinates; use predict for coordinate queries");
  EXPECT_EQ(error_of([&] { predict_nngp_from_coordinates(model, Points{{NAN, 0}}); }),
            "invalid input: prediction coordinates must be finite");

  const std::vector<double> asymmetric = {0, 1 + 2e-10, 1, 0};
  EXPECT_EQ(error_of([&] { fit_nngp_from_distance_matrix(model, {asymmetric, 2, 2}, Values{1, 2}); }),
            "invalid input: training distance matrix must be symmetric");
  const std::vector<double> nearly = {5e-11, 1 + 5e-11, 1, 0};
  EXPECT_EQ(error_of([&] { fit_nngp_from_distance_matrix(model, {nearly, 2, 2}, Values{1, 2}); }), "<no error>");
  const std::vector<double> diagonal = {2e-10, 1, 1, 0};
  EXPECT_EQ(error_of([&] { fit_nngp_from_distance_matrix(model, {diagonal, 2, 2}, Values{1, 2}); }),
            "invalid input: training distance matrix diagonal must be zero");
  EXPECT_EQ(error_of([&] { fit_nngp_from_distance_matrix(model, {nearly, 2, 2}, Values{1}); }),
            "invalid input: training distance matrix must be square with one row per target");
  EXPECT_EQ(error_of([&] { fit_nngp_from_distance_matrix(model, {nearly, 2, 2}, Values{1, INFINITY}); }),
            "invalid input: training targets must be finite");
  EXPECT_EQ(error_of([&] { predict_nngp_from_coordinates(model, Points{{0, 0}}); }),
            "invalid input: model was fit with a distance matrix; use predict_from_distance_matrix");
  const std::vector<double> negative = {-1.0, 0.0};
  EXPECT_EQ(error_of([&] { predict_nngp_from_distance_matrix(model, {negative, 1, 2}); }),
            "invalid input: prediction distance matrix must be finite query-by-training distances");

  std::vector<double> indefinite = {1, 2, 2, 1};
  EXPECT_EQ(error_of([&] { solve_with_jittered_cholesky(indefinite, std::vector<double>{1, 1}); }),
            "linear solve failed: covariance matrix is not positive definite after jitter 0.00000001");
  EXPECT_EQ(error_of([] { new_nearest_neighbor_gp(NearestNeighborGPConfig{}, "vulkan"); }).rfind(
                "invalid input: unknown compute backend", 0),
            0u);
}

}  // namespace
}  // namespace vantrel::geostats

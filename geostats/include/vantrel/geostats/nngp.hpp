#pragma once

// The nearest-neighbour Gaussian-process regressor: per query, simple kriging on its n_neighbors
// nearest training points under a stationary kernel with a nugget. Fitted on coordinates (with
// anisotropy, a duplicate check and a KD-tree above brute_force_threshold points) or on a
// precomputed training distance matrix.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/accel/matrix.hpp"
#include "vantrel/geostats/kernel.hpp"

namespace vantrel::geostats {

struct KdNode {
  std::size_t point_index = 0;
  int split_axis = 0;
  std::optional<std::size_t> left;   // index into the tree's node list
  std::optional<std::size_t> right;
};

// A KD-tree over points, nodes stored in one list, the root first.
struct KdTree {
  std::vector<KdNode> nodes;
};

struct GpPrediction {
  std::vector<std::size_t> neighbors;  // training indices used, nearest first
  double mean = 0.0;
  double variance = 0.0;

  friend bool operator==(const GpPrediction&, const GpPrediction&) = default;
};

struct NearestNeighborGPRegressor {
  NearestNeighborGPConfig config;
  accel::BackendSelection backend;
  std::vector<Point> coordinates;
  std::vector<Point> transformed_coordinates;
  std::vector<double> targets;
  std::optional<double> target_mean;
  std::optional<KdTree> kd_tree;
  std::optional<accel::Matrix<double>> training_distances;

  bool uses_precomputed_distances() const { return training_distances.has_value(); }
};

// Resolves the backend for pairwise distances (absent: "cpu"), then checks the configuration.
NearestNeighborGPRegressor new_nearest_neighbor_gp(const NearestNeighborGPConfig& config,
                                                   std::optional<std::string_view> backend = std::nullopt);

// Fits replace the whole training state; a failed fit leaves the model as it was.
void fit_nngp_from_coordinates(NearestNeighborGPRegressor& model, std::span<const Point> coords,
                               std::span<const double> y);
void fit_nngp_from_distance_matrix(NearestNeighborGPRegressor& model, accel::MatrixView<double> distances,
                                   std::span<const double> y);

// One prediction per query, in query order; queries run in parallel.
std::vector<GpPrediction> predict_nngp_from_coordinates(const NearestNeighborGPRegressor& model,
                                                        std::span<const Point> queries);
// `distances`: one row per query, one column per training point.
std::vector<GpPrediction> predict_nngp_from_distance_matrix(const NearestNeighborGPRegressor& model,
                                                            accel::MatrixView<double> distances);

// The tree over `points` (median by coordinate, ties by index; axes alternate from 0).
KdTree build_kd_tree(std::span<const Point> points);
// The k nearest points of the tree to `query` (squared distance, then index), nearest first.
std::vector<std::size_t> kd_tree_nearest(const KdTree& tree, std::span<const Point> points, const Point& query,
                                         std::size_t k);
// The same by an exhaustive search.
std::vector<std::size_t> brute_force_neighbors(std::span<const Point> points, const Point& query, std::size_t k);

// x with K x = b from the lower triangle of the m x m row-major K (modified: jitter accumulates on
// its diagonal), by Cholesky with up to four jitter steps 1e-11 .. 1e-8.
std::vector<double> solve_with_jittered_cholesky(std::vector<double>& k, std::span<const double> b);

}  // namespace vantrel::geostats

#include "vantrel/geostats/nngp.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "detail.hpp"
#include "vantrel/accel/capacity.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/accel/parallel.hpp"

namespace vantrel::geostats {

namespace {

constexpr double smallest_normal = 2.2250738585072014e-308;

// (q1 - p1)^2 + (q0 - p0)^2: the second axis first.
double squared_distance(const Point& q, const Point& p) {
  const double d1 = q[1] - p[1];
  const double d0 = q[0] - p[0];
  return d1 * d1 + d0 * d0;
}

struct Ranked {
  std::uint64_t key;
  std::size_t index;
  bool operator<(const Ranked& other) const { return key != other.key ? key < other.key : index < other.index; }
};

template <class Key>
std::vector<std::size_t> first_ranked(std::size_t n, std::size_t k, Key&& key) {
  std::vector<Ranked> ranked(n);
  for (std::size_t i = 0; i < n; ++i) ranked[i] = Ranked{key(i), i};
  const std::size_t take = std::min(k, n);
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(take), ranked.end());
  std::vector<std::size_t> out(take);
  for (std::size_t i = 0; i < take; ++i) out[i] = ranked[i].index;
  return out;
}

// Runs body(i) for every query in parallel; the failure of the lowest failing query is rethrown.
template <class Body>
void for_each_query(std::size_t count, Body&& body) {
  accel::for_each_index(count, 16, std::forward<Body>(body));
}

// Each query solves a system of up to n_neighbors equations; refused before any query runs when
// one such system cannot be held.
void require_system_capacity(const NearestNeighborGPRegressor& model, std::size_t training_rows) {
  const std::size_t m = std::min(model.config.n_neighbors, training_rows);
  accel::require_capacity("n_neighbors " + std::to_string(model.config.n_neighbors), {2, m, m}, sizeof(double));
}

GpPrediction finish_prediction(const NearestNeighborGPRegressor& model, std::vector<std::size_t> neighbors,
                               std::vector<double>& k_matrix, std::vector<double>& k_query) {
  const NearestNeighborGPConfig& c = model.config;
  const double mean_target = *model.target_mean;
  const std::size_t m = neighbors.size();
  const std::vector<double> w = solve_with_jittered_cholesky(k_matrix, k_query);
  double sum = 0.0;
  for (std::size_t i = 0; i < m; ++i) sum += w[i] * (model.targets[neighbors[i]] - mean_target);
  const double mean = mean_target + sum;
  bool finite = std::isfinite(mean);
  for (const double v : w) finite = finite && std::isfinite(v);
  if (!finite) throw GeostatsError::linear_solve("GP prediction produced non-finite weights or mean");
  const double prior = c.sill + c.nugget;
  double reduction = 0.0;
  for (std::size_t i = 0; i < m; ++i) reduction += k_query[i] * w[i];
  if (!std::isfinite(reduction)) throw GeostatsError::linear_solve("GP variance reduction is not finite");
  const double tol1 = std::max(std::fabs(prior), smallest_normal) * 1e-10;
  if (reduction < -tol1) {
    throw GeostatsError::linear_solve("GP variance reduction is materially negative (" +
                                      detail::plain_number(reduction) + ", tolerance " + detail::plain_number(tol1) +
                                      ")");
  }
  const double r = std::max(reduction, 0.0);
  const double variance = prior - r;
  if (!std::isfinite(variance)) throw GeostatsError::linear_solve("GP prediction variance is not finite");
  const double tol2 = std::max(std::max(prior, r), smallest_normal) * 1e-10;
  if (variance < -tol2) {
    throw GeostatsError::linear_solve("GP prediction variance is materially negative (" +
                                      detail::plain_number(variance) + ", tolerance " + detail::plain_number(tol2) +
                                      ")");
  }
  GpPrediction out;
  out.neighbors = std::move(neighbors);
  out.mean = mean;
  out.variance = variance > 0.0 ? variance : 0.0;
  return out;
}

double covariance(const NearestNeighborGPConfig& c, double h) {
  return kernel_correlation(c.kernel, h / c.range) * c.sill;
}

GpPrediction local_gp_predict(const NearestNeighborGPRegressor& model, const Point& transformed_query,
                              std::vector<std::size_t> neighbors) {
  const NearestNeighborGPConfig& c = model.config;
  const std::size_t m = neighbors.size();
  std::vector<double> k_query(m), k_matrix(m * m);
  for (std::size_t i = 0; i < m; ++i) {
    const Point& pi = model.transformed_coordinates[neighbors[i]];
    k_query[i] = covariance(c, std::sqrt(squared_distance(transformed_query, pi)));
    for (std::size_t j = 0; j < m; ++j) {
      const Point& pj = model.transformed_coordinates[neighbors[j]];
      double v = covariance(c, std::sqrt(squared_distance(pi, pj)));
      if (i == j) v += c.nugget;
      k_matrix[i * m + j] = v;
    }
  }
  return finish_prediction(model, std::move(neighbors), k_matrix, k_query);
}

GpPrediction local_gp_predict_from_distances(const NearestNeighborGPRegressor& model, std::span<const double> row,
                                             std::vector<std::size_t> neighbors) {
  const NearestNeighborGPConfig& c = model.config;
  const accel::Matrix<double>& d = *model.training_distances;
  const std::size_t m = neighbors.size();
  std::vector<double> k_query(m), k_matrix(m * m);
  for (std::size_t i = 0; i < m; ++i) {
    k_query[i] = covariance(c, row[neighbors[i]]);
    for (std::size_t j = 0; j < m; ++j) {
      double v = covariance(c, d.values[neighbors[i] * d.cols + neighbors[j]]);
      if (i == j) v += c.nugget;
      k_matrix[i * m + j] = v;
    }
  }
  return finish_prediction(model, std::move(neighbors), k_matrix, k_query);
}

void check_duplicates(const NearestNeighborGPRegressor& model, std::span<const Point> coords) {
  const std::size_t n = coords.size();
  const double tolerance = model.config.duplicate_tolerance;
  const auto duplicate = [](std::size_t a, std::size_t b) {
    detail::fail("duplicate coordinates at rows " + std::to_string(a) + " and " + std::to_string(b) +
                 "; jitter or aggregate duplicates before fitting");
  };
  if (tolerance == 0.0) {
    struct KeyHash {
      std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& k) const {
        return std::hash<std::uint64_t>()(k.first * 0x9e3779b97f4a7c15ULL ^ k.second);
      }
    };
    std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::size_t, KeyHash> seen;
    seen.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Adding zero turns negative zero into zero.
      const auto key = std::make_pair(std::bit_cast<std::uint64_t>(coords[i][0] + 0.0),
                                      std::bit_cast<std::uint64_t>(coords[i][1] + 0.0));
      const auto [it, inserted] = seen.emplace(key, i);
      if (!inserted) duplicate(it->second, i);
    }
    return;
  }
  if (model.backend.selected != "cpu" && detail::saturating_product({n, n}) >= detail::accelerated_workload) {
    std::vector<float> points(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
      points[2 * i] = static_cast<float>(coords[i][0]);
      points[2 * i + 1] = static_cast<float>(coords[i][1]);
    }
    const std::size_t block = std::max<std::size_t>(1, detail::distance_values_per_block / std::max<std::size_t>(n, 1));
    for (std::size_t i0 = 0; i0 < n; i0 += block) {
      accel::check_interrupt();
      const std::size_t i1 = std::min(n, i0 + block);
      const accel::Matrix<float> d = detail::accelerated([&] {
        return accel::accelerator_pairwise_squared_distances(
            model.backend, accel::MatrixView<float>{std::span<const float>(points).subspan(2 * i0, 2 * (i1 - i0)), i1 - i0, 2},
            accel::MatrixView<float>{points, n, 2});
      });
      for (std::size_t i = i0; i < i1; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
          if (tolerance * tolerance >= static_cast<double>(d.values[(i - i0) * n + j])) duplicate(i, j);
        }
      }
    }
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    accel::check_interrupt();
    for (std::size_t j = i + 1; j < n; ++j) {
      const double dx = coords[i][0] - coords[j][0];
      const double dy = coords[i][1] - coords[j][1];
      if (std::sqrt(dx * dx + dy * dy) <= tolerance) duplicate(i, j);
    }
  }
}

void build_subtree(KdTree& tree, std::span<const Point> points, std::vector<std::size_t>& indices, std::size_t begin,
                   std::size_t end, int depth, std::optional<std::size_t>& slot) {
  if (begin == end) return;
  const int axis = depth % 2;
  std::sort(indices.begin() + static_cast<std::ptrdiff_t>(begin), indices.begin() + static_cast<std::ptrdiff_t>(end),
            [&](std::size_t a, std::size_t b) {
              const std::uint64_t ka = detail::total_order_key(points[a][axis]);
              const std::uint64_t kb = detail::total_order_key(points[b][axis]);
              return ka != kb ? ka < kb : a < b;
            });
  const std::size_t middle = begin + (end - begin) / 2;
  const std::size_t id = tree.nodes.size();
  tree.nodes.push_back(KdNode{indices[middle], axis, std::nullopt, std::nullopt});
  slot = id;
  std::optional<std::size_t> left, right;
  build_subtree(tree, points, indices, begin, middle, depth + 1, left);
  build_subtree(tree, points, indices, middle + 1, end, depth + 1, right);
  tree.nodes[id].left = left;
  tree.nodes[id].right = right;
}

struct Candidate {
  std::size_t index;
  double d2;
};

bool ranks_before(const Candidate& a, const Candidate& b) {
  const std::uint64_t ka = detail::total_order_key(a.d2);
  const std::uint64_t kb = detail::total_order_key(b.d2);
  return ka != kb ? ka < kb : a.index < b.index;
}

void visit(const KdTree& tree, std::span<const Point> points, const Point& q, std::size_t k, std::size_t node_id,
           std::vector<Candidate>& list) {
  const KdNode& node = tree.nodes[node_id];
  const Point& p = points[node.point_index];
  const Candidate entry{node.point_index, squared_distance(q, p)};
  if (list.size() < k) {
    list.push_back(entry);
  } else {
    std::size_t worst = 0;
    for (std::size_t i = 1; i < list.size(); ++i) {
      if (ranks_before(list[worst], list[i])) worst = i;
    }
    if (ranks_before(entry, list[worst])) list[worst] = entry;
  }
  const double delta = q[node.split_axis] - p[node.split_axis];
  const std::optional<std::size_t> near = delta <= 0.0 ? node.left : node.right;
  const std::optional<std::size_t> far = delta <= 0.0 ? node.right : node.left;
  if (near) visit(tree, points, q, k, *near, list);
  if (list.size() == k) {
    double worst = list[0].d2;
    for (const Candidate& c : list) {
      if (ranks_before(Candidate{0, worst}, Candidate{0, c.d2})) worst = c.d2;
    }
    if (delta * delta > worst) return;
  }
  if (far) visit(tree, points, q, k, *far, list);
}

// The neighbours of one transformed query over the training points.
std::vector<std::size_t> neighbours_of(const NearestNeighborGPRegressor& model, const Point& q) {
  const std::size_t k = model.config.n_neighbors;
  if (model.kd_tree) return kd_tree_nearest(*model.kd_tree, model.transformed_coordinates, q, k);
  return brute_force_neighbors(model.transformed_coordinates, q, k);
}

}  // namespace

KdTree build_kd_tree(std::span<const Point> points) {
  KdTree tree;
  tree.nodes.reserve(points.size());
  std::vector<std::size_t> indices(points.size());
  std::iota(indices.begin(), indices.end(), std::size_t{0});
  std::optional<std::size_t> root;
  build_subtree(tree, points, indices, 0, indices.size(), 0, root);
  return tree;
}

std::vector<std::size_t> kd_tree_nearest(const KdTree& tree, std::span<const Point> points, const Point& query,
                                         std::size_t k) {
  std::vector<Candidate> list;
  if (k == 0 || tree.nodes.empty()) return {};
  list.reserve(std::min(k, points.size()));
  visit(tree, points, query, k, 0, list);
  std::sort(list.begin(), list.end(), ranks_before);
  std::vector<std::size_t> out(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) out[i] = list[i].index;
  return out;
}

std::vector<std::size_t> brute_force_neighbors(std::span<const Point> points, const Point& query, std::size_t k) {
  return first_ranked(points.size(), k,
                      [&](std::size_t i) { return detail::total_order_key(squared_distance(points[i], query)); });
}

std::vector<double> solve_with_jittered_cholesky(std::vector<double>& k, std::span<const double> b) {
  const std::size_t m = b.size();
  static constexpr double jitters[] = {1.0 / 1e11, 1.0 / 1e10, 1.0 / 1e9, 1.0 / 1e8};
  std::vector<double> l(m * m, 0.0);
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt >= 1) {
      for (std::size_t i = 0; i < m; ++i) k[i * m + i] += jitters[attempt - 1];
    }
    bool ok = true;
    for (std::size_t i = 0; i < m && ok; ++i) {
      // Thousands of neighbours make one factorisation take seconds.
      if (i % 64 == 63) accel::check_interrupt();
      for (std::size_t j = 0; j <= i; ++j) {
        double t = 0.0;
        for (std::size_t p = 0; p < j; ++p) t += l[i * m + p] * l[j * m + p];
        if (j < i) {
          l[i * m + j] = (k[i * m + j] - t) / l[j * m + j];
        } else {
          const double pivot = k[i * m + i] - t;
          if (!(std::isfinite(pivot) && pivot > 0.0)) {
            ok = false;
            break;
          }
          l[i * m + i] = std::sqrt(pivot);
        }
      }
    }
    if (!ok) continue;
    std::vector<double> y(m), x(m);
    for (std::size_t j = 0; j < m; ++j) {
      double s = 0.0;
      for (std::size_t p = 0; p < j; ++p) s += l[j * m + p] * y[p];
      y[j] = (b[j] - s) / l[j * m + j];
    }
    for (std::size_t i = m; i-- > 0;) {
      double s = 0.0;
      for (std::size_t p = i + 1; p < m; ++p) s += l[p * m + i] * x[p];
      x[i] = (y[i] - s) / l[i * m + i];
    }
    return x;
  }
  throw GeostatsError::linear_solve("covariance matrix is not positive definite after jitter " +
                                    detail::plain_number(jitters[3]));
}

NearestNeighborGPRegressor new_nearest_neighbor_gp(const NearestNeighborGPConfig& config,
                                                   std::optional<std::string_view> backend) {
  NearestNeighborGPRegressor model;
  model.backend = detail::accelerated([&] {
    return accel::select_backend_for_operation(backend.value_or("cpu"), accel::AcceleratorOperation::PairwiseDistance);
  });
  model.config = validate_nearest_neighbor_gp_config(config);
  return model;
}

void fit_nngp_from_coordinates(NearestNeighborGPRegressor& model, std::span<const Point> coords,
                               std::span<const double> y) {
  const std::size_t n = coords.size();
  if (n != y.size()) detail::fail("coords and y must have the same row count");
  if (n == 0) detail::fail("at least one observation is required");
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(coords[i][0]) || !std::isfinite(coords[i][1]) || !std::isfinite(y[i])) {
      detail::fail("non-finite coordinate or target at row " + std::to_string(i));
    }
  }
  check_duplicates(model, coords);
  const NearestNeighborGPConfig& c = model.config;
  std::vector<Point> transformed(n);
  for (std::size_t i = 0; i < n; ++i) {
    transformed[i] = anisotropy_transform(coords[i], c.anisotropy_angle_degrees, c.anisotropy_scaling);
  }
  std::optional<KdTree> tree;
  if (n > c.brute_force_threshold) tree = build_kd_tree(transformed);
  double sum = 0.0;
  for (const double v : y) sum += v;
  model.coordinates.assign(coords.begin(), coords.end());
  model.transformed_coordinates = std::move(transformed);
  model.targets.assign(y.begin(), y.end());
  model.kd_tree = std::move(tree);
  model.training_distances.reset();
  model.target_mean = sum / static_cast<double>(n);
}

void fit_nngp_from_distance_matrix(NearestNeighborGPRegressor& model, accel::MatrixView<double> d,
                                   std::span<const double> y) {
  const std::size_t n = d.rows;
  if (n != y.size() || d.cols != n || d.values.size() != n * n) {
    detail::fail("training distance matrix must be square with one row per target");
  }
  for (std::size_t i = 0; i < n; ++i) {
    accel::check_interrupt();
    for (std::size_t j = 0; j < n; ++j) {
      const double v = d.values[i * n + j];
      if (!std::isfinite(v) || v < 0.0) detail::fail("training distance matrix must contain finite non-negative distances");
      if (std::fabs(v - d.values[j * n + i]) > 1e-10) detail::fail("training distance matrix must be symmetric");
    }
    if (std::fabs(d.values[i * n + i]) > 1e-10) detail::fail("training distance matrix diagonal must be zero");
  }
  if (n == 0) detail::fail("at least one observation is required");
  for (const double v : y) {
    if (!std::isfinite(v)) detail::fail("training targets must be finite");
  }
  double sum = 0.0;
  for (const double v : y) sum += v;
  model.targets.assign(y.begin(), y.end());
  model.training_distances = accel::Matrix<double>{std::vector<double>(d.values.begin(), d.values.end()), n, n};
  model.coordinates.clear();
  model.transformed_coordinates.clear();
  model.kd_tree.reset();
  model.target_mean = sum / static_cast<double>(n);
}

std::vector<GpPrediction> predict_nngp_from_coordinates(const NearestNeighborGPRegressor& model,
                                                        std::span<const Point> queries) {
  if (!model.target_mean) throw GeostatsError::not_fitted();
  if (model.training_distances) detail::fail("model was fit with a distance matrix; use predict_from_distance_matrix");
  const NearestNeighborGPConfig& c = model.config;
  const std::size_t m = queries.size();
  const std::size_t n = model.transformed_coordinates.size();
  require_system_capacity(model, n);
  std::vector<GpPrediction> out(m);
  const bool cpu = model.backend.selected == "cpu" || model.kd_tree.has_value() ||
                   detail::saturating_product({m, n}) < detail::accelerated_workload;
  if (cpu) {
    for_each_query(m, [&](std::size_t i) {
      if (!std::isfinite(queries[i][0]) || !std::isfinite(queries[i][1])) {
        detail::fail("prediction coordinates must be finite");
      }
      const Point q = anisotropy_transform(queries[i], c.anisotropy_angle_degrees, c.anisotropy_scaling);
      out[i] = local_gp_predict(model, q, neighbours_of(model, q));
    });
    return out;
  }
  for (const Point& q : queries) {
    if (!std::isfinite(q[0]) || !std::isfinite(q[1])) detail::fail("prediction coordinates must be finite");
  }
  std::vector<Point> transformed(m);
  std::vector<float> query32(2 * m), train32(2 * n);
  for (std::size_t i = 0; i < m; ++i) {
    transformed[i] = anisotropy_transform(queries[i], c.anisotropy_angle_degrees, c.anisotropy_scaling);
    query32[2 * i] = static_cast<float>(transformed[i][0]);
    query32[2 * i + 1] = static_cast<float>(transformed[i][1]);
  }
  for (std::size_t j = 0; j < n; ++j) {
    train32[2 * j] = static_cast<float>(model.transformed_coordinates[j][0]);
    train32[2 * j + 1] = static_cast<float>(model.transformed_coordinates[j][1]);
  }
  const std::size_t block = std::max<std::size_t>(1, detail::distance_values_per_block / std::max<std::size_t>(n, 1));
  for (std::size_t i0 = 0; i0 < m; i0 += block) {
    const std::size_t i1 = std::min(m, i0 + block);
    const accel::Matrix<float> d = detail::accelerated([&] {
      return accel::accelerator_pairwise_squared_distances(
          model.backend,
          accel::MatrixView<float>{std::span<const float>(query32).subspan(2 * i0, 2 * (i1 - i0)), i1 - i0, 2},
          accel::MatrixView<float>{train32, n, 2});
    });
    for_each_query(i1 - i0, [&](std::size_t r) {
      const float* row = d.values.data() + r * n;
      std::vector<std::size_t> neighbors =
          first_ranked(n, c.n_neighbors, [&](std::size_t j) { return std::uint64_t{detail::total_order_key(row[j])}; });
      out[i0 + r] = local_gp_predict(model, transformed[i0 + r], std::move(neighbors));
    });
  }
  return out;
}

std::vector<GpPrediction> predict_nngp_from_distance_matrix(const NearestNeighborGPRegressor& model,
                                                            accel::MatrixView<double> distances) {
  if (!model.target_mean) throw GeostatsError::not_fitted();
  if (!model.training_distances) detail::fail("model was fit with coordinates; use predict for coordinate queries");
  const std::size_t n = model.targets.size();
  const std::size_t m = distances.rows;
  if (m == 0) return {};
  bool valid = distances.cols == n && distances.values.size() == m * n;
  for (std::size_t k = 0; valid && k < distances.values.size(); ++k) {
    valid = std::isfinite(distances.values[k]) && distances.values[k] >= 0.0;
  }
  if (!valid) detail::fail("prediction distance matrix must be finite query-by-training distances");
  require_system_capacity(model, n);
  std::vector<GpPrediction> out(m);
  for_each_query(m, [&](std::size_t i) {
    const std::span<const double> row = distances.values.subspan(i * n, n);
    std::vector<std::size_t> neighbors =
        first_ranked(n, model.config.n_neighbors, [&](std::size_t j) { return detail::total_order_key(row[j]); });
    out[i] = local_gp_predict_from_distances(model, row, std::move(neighbors));
  });
  return out;
}

}  // namespace vantrel::geostats

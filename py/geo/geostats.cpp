// Geostatistics from Python: lane distances, the binned semivariogram, nearest neighbours, the
// weighted variogram fit and the NearestNeighborGPRegressor class. NumPy inputs are read with the
// interpreter lock held; every engine call runs without it.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <vantrel/accel/matrix.hpp>
#include <vantrel/geostats/geostats.hpp>
#include <vantrel/json/writer.hpp>

#include "frame/frame.h"
#include "geo/arguments.h"
#include "geo/geo.h"

namespace vantrel::py::geo {
namespace {

namespace gs = geostats;

using Backend = std::optional<std::string>;

// The column count of a two-dimensional array, read before its layout is looked at, so a wrong
// shape is reported ahead of a layout the reader would refuse.
std::size_t matrix_columns(const NumpyF64Matrix& matrix) {
  Ref shape = check(PyObject_GetAttrString(matrix.array.get(), "shape"));
  if (!PyTuple_Check(shape.get()) || PyTuple_GET_SIZE(shape.get()) != 2) {
    throw std::logic_error("a two-dimensional array reports another shape");
  }
  return load<std::size_t>(PyTuple_GET_ITEM(shape.get(), 1));
}

// A two-column coordinate array as points, row i whatever the memory order.
std::vector<gs::Point> numpy_coordinate_pairs(const NumpyF64Matrix& coords) {
  if (matrix_columns(coords) != 2) throw value_error_from_literal("coords must be a two-column array with shape (n, 2)");
  const ArrayView<double> view(coords);
  const std::span<const double> values = view.values();
  std::vector<gs::Point> points(view.rows());
  for (std::size_t i = 0; i < points.size(); ++i) points[i] = gs::Point{values[2 * i], values[2 * i + 1]};
  return points;
}

std::vector<double> numpy_values(const NumpyF64Vector& values) { return ArrayView<double>(values).take(); }

// ---- the four functions -------------------------------------------------------------------------

std::vector<std::vector<double>> lane_distance_matrix(NumpyF64Matrix lanes, std::string mode, double origin_weight,
                                                      double destination_weight) {
  if (matrix_columns(lanes) != 4) {
    throw value_error_from_literal("directed lanes must have shape (n, 4): [O_LAT, O_LNG, D_LAT, D_LNG]");
  }
  std::vector<gs::Lane> rows;
  {
    const ArrayView<double> view(lanes);
    const std::span<const double> values = view.values();
    rows.resize(view.rows());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      rows[i] = gs::Lane{values[4 * i], values[4 * i + 1], values[4 * i + 2], values[4 * i + 3]};
    }
  }
  const gs::LaneDistanceMode parsed = gs::parse_lane_distance_mode(mode);
  return without_gil(
      [&] { return gs::directional_lane_distance_matrix(rows, parsed, origin_weight, destination_weight); });
}

std::string empirical_semivariogram(NumpyF64Matrix coords, NumpyF64Vector values, std::uint64_t bin_count,
                                    std::optional<double> max_distance, double anisotropy_angle_degrees,
                                    double anisotropy_scaling, Backend backend) {
  const std::vector<gs::Point> points = numpy_coordinate_pairs(coords);
  const std::vector<double> z = numpy_values(values);
  return without_gil([&] {
    const std::vector<gs::VariogramBin> bins = gs::empirical_semivariogram(
        points, z, bin_count, max_distance, anisotropy_angle_degrees, anisotropy_scaling, backend_view(backend));
    return gs::variogram_bins_json(bins);
  });
}

std::vector<std::vector<std::size_t>> deterministic_neighbors(NumpyF64Matrix coords, NumpyF64Matrix targets,
                                                               std::uint64_t k, Backend backend) {
  const std::vector<gs::Point> points = numpy_coordinate_pairs(coords);
  const std::vector<gs::Point> queries = numpy_coordinate_pairs(targets);
  return without_gil([&] { return gs::deterministic_neighbors(points, queries, k, backend_view(backend)); });
}

// "pair_count" truncated toward zero, NaN and negative values giving 0, values of 2^64 and more
// the largest count.
std::uint64_t pair_count_of(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

gs::VariogramBin variogram_bin_from_dict(const TextKeyMap<double>& dict) {
  double fields[5] = {};
  static constexpr const char* kKeys[5] = {"lag_start", "lag_end", "lag_center", "semivariance", "pair_count"};
  for (std::size_t k = 0; k < 5; ++k) {
    const auto found = dict.values.find(kKeys[k]);
    if (found == dict.values.end()) throw value_error_from_string(std::string("variogram bin missing ") + kKeys[k]);
    fields[k] = found->second;
  }
  return gs::VariogramBin{fields[0], fields[1], fields[2], fields[3], pair_count_of(fields[4])};
}

std::string fit_variogram_wls(std::vector<TextKeyMap<double>> bins, std::vector<std::string> kernels,
                              std::vector<double> range_candidates, std::vector<double> sill_candidates,
                              std::vector<double> nugget_candidates, Backend backend) {
  std::vector<gs::VariogramBin> parsed_bins;
  parsed_bins.reserve(bins.size());
  for (const auto& bin : bins) parsed_bins.push_back(variogram_bin_from_dict(bin));
  std::vector<gs::CovarianceKernel> parsed_kernels;
  parsed_kernels.reserve(kernels.size());
  for (const std::string& name : kernels) parsed_kernels.push_back(gs::parse_covariance_kernel(name));
  return without_gil([&] {
    const gs::VariogramFit fit = gs::fit_variogram_wls(parsed_bins, parsed_kernels, range_candidates,
                                                       sill_candidates, nugget_candidates, backend_view(backend));
    std::string text;
    json::Writer w(text);
    w.begin_object();
    w.key("kernel");
    w.write_string(gs::covariance_kernel_name(fit.kernel));
    w.key("nugget");
    w.write_double(fit.nugget);
    w.key("range");
    w.write_double(fit.range);
    w.key("sill");
    w.write_double(fit.sill);
    w.key("weighted_sse");
    w.write_double(fit.weighted_sse);
    w.end_object();
    return text;
  });
}

const Function<&lane_distance_matrix> lane_distance_function(
    "geostats_directional_lane_distance_matrix_value",
    {arg("lanes"), arg("mode") = "forward", arg("origin_weight") = 1.0, arg("destination_weight") = 1.0});
const Function<&empirical_semivariogram> semivariogram_function(
    "geostats_empirical_semivariogram_value",
    {arg("coords"), arg("values"), arg("bin_count") = 12, arg("max_distance") = none,
     arg("anisotropy_angle_degrees") = 0.0, arg("anisotropy_scaling") = 1.0, arg("backend") = none});
const Function<&deterministic_neighbors> neighbors_function(
    "geostats_deterministic_neighbors_value", {arg("coords"), arg("targets"), arg("k"), arg("backend") = none});
const Function<&fit_variogram_wls> fit_variogram_wls_function("geostats_fit_variogram_wls_value",
                                                              {arg("bins"), arg("kernels"), arg("range_candidates"),
                                                               arg("sill_candidates"), arg("nugget_candidates"),
                                                               arg("backend") = none});

// ---- NearestNeighborGPRegressor -----------------------------------------------------------------

using gs::NearestNeighborGPRegressor;
using Predictions = std::tuple<std::vector<double>, std::vector<double>, std::vector<std::vector<std::size_t>>>;

NearestNeighborGPRegressor make_regressor(std::string kernel, double range, double sill, double nugget,
                                          std::uint64_t n_neighbors, double anisotropy_angle_degrees,
                                          double anisotropy_scaling, std::uint64_t brute_force_threshold,
                                          double duplicate_tolerance, std::string backend) {
  gs::NearestNeighborGPConfig config;
  config.kernel = gs::parse_covariance_kernel(kernel);
  config.range = range;
  config.sill = sill;
  config.nugget = nugget;
  config.n_neighbors = n_neighbors;
  config.anisotropy_angle_degrees = anisotropy_angle_degrees;
  config.anisotropy_scaling = anisotropy_scaling;
  config.brute_force_threshold = brute_force_threshold;
  config.duplicate_tolerance = duplicate_tolerance;
  return gs::new_nearest_neighbor_gp(config, backend);
}

// A distance matrix read in place (a Fortran-ordered one gathered once); the engine keeps its own
// copy of what it stores. A matrix without columns has no distances to read.
class DistanceMatrix {
 public:
  explicit DistanceMatrix(const NumpyF64Matrix& distances) : view_(distances) {
    if (view_.cols() == 0) throw value_error_from_literal("distance_matrix must have at least one column");
  }
  accel::MatrixView<double> matrix() const { return accel::MatrixView<double>{view_.values(), view_.rows(), view_.cols()}; }

 private:
  ArrayView<double> view_;
};

void fit(NearestNeighborGPRegressor& model, NumpyF64Matrix coords, NumpyF64Vector y) {
  const std::vector<gs::Point> points = numpy_coordinate_pairs(coords);
  const std::vector<double> targets = numpy_values(y);
  without_gil([&] { gs::fit_nngp_from_coordinates(model, points, targets); });
}

void fit_from_distance_matrix(NearestNeighborGPRegressor& model, NumpyF64Matrix distances, NumpyF64Vector y) {
  const DistanceMatrix matrix(distances);
  const std::vector<double> targets = numpy_values(y);
  without_gil([&] { gs::fit_nngp_from_distance_matrix(model, matrix.matrix(), targets); });
}

Predictions prediction_lists(std::vector<gs::GpPrediction> predictions) {
  Predictions out;
  auto& [means, variances, neighbors] = out;
  means.reserve(predictions.size());
  variances.reserve(predictions.size());
  neighbors.reserve(predictions.size());
  for (gs::GpPrediction& p : predictions) {
    means.push_back(p.mean);
    variances.push_back(p.variance);
    neighbors.push_back(std::move(p.neighbors));
  }
  return out;
}

Predictions predict(const NearestNeighborGPRegressor& model, NumpyF64Matrix coords) {
  const std::vector<gs::Point> queries = numpy_coordinate_pairs(coords);
  return prediction_lists(without_gil([&] { return gs::predict_nngp_from_coordinates(model, queries); }));
}

Predictions predict_from_distance_matrix(const NearestNeighborGPRegressor& model, NumpyF64Matrix distances) {
  const DistanceMatrix matrix(distances);
  return prediction_lists(
      without_gil([&] { return gs::predict_nngp_from_distance_matrix(model, matrix.matrix()); }));
}

// The nine settings with their keys in byte order.
std::string config_json(const NearestNeighborGPRegressor& model) {
  const gs::NearestNeighborGPConfig& c = model.config;
  std::string text;
  json::Writer w(text);
  w.begin_object();
  w.key("anisotropy_angle_degrees");
  w.write_double(c.anisotropy_angle_degrees);
  w.key("anisotropy_scaling");
  w.write_double(c.anisotropy_scaling);
  w.key("brute_force_threshold");
  w.write_integer(static_cast<std::uint64_t>(c.brute_force_threshold));
  w.key("duplicate_tolerance");
  w.write_double(c.duplicate_tolerance);
  w.key("kernel");
  w.write_string(gs::covariance_kernel_name(c.kernel));
  w.key("n_neighbors");
  w.write_integer(static_cast<std::uint64_t>(c.n_neighbors));
  w.key("nugget");
  w.write_double(c.nugget);
  w.key("range");
  w.write_double(c.range);
  w.key("sill");
  w.write_double(c.sill);
  w.end_object();
  return text;
}

std::string selected_backend(const NearestNeighborGPRegressor& model) { return model.backend.selected; }

bool uses_precomputed_distances(const NearestNeighborGPRegressor& model) { return model.uses_precomputed_distances(); }

const Class<NearestNeighborGPRegressor> regressor_class =
    Class<NearestNeighborGPRegressor>("NearestNeighborGPRegressor")
        .constructor<&make_regressor>({arg("kernel") = "exponential", arg("range") = 1.0, arg("sill") = 1.0,
                                       arg("nugget") = spelled("1.0e-6", 1.0e-6), arg("n_neighbors") = 16,
                                       arg("anisotropy_angle_degrees") = 0.0, arg("anisotropy_scaling") = 1.0,
                                       arg("brute_force_threshold") = 2048, arg("duplicate_tolerance") = 0.0,
                                       arg("backend") = "cpu"})
        .method<&fit>("fit", {arg("coords"), arg("y")})
        .method<&fit_from_distance_matrix>("fit_from_distance_matrix", {arg("distances"), arg("y")})
        .method<&predict>("predict", {arg("coords")})
        .method<&predict_from_distance_matrix>("predict_from_distance_matrix", {arg("distances")})
        .method<&config_json>("config_json")
        .method<&selected_backend>("backend")
        .method<&uses_precomputed_distances>("uses_precomputed_distances");

}  // namespace

const ClassDef& nearest_neighbor_gp_regressor = regressor_class;

const FunctionDef& geostats_empirical_semivariogram_value = semivariogram_function;
const FunctionDef& geostats_directional_lane_distance_matrix_value = lane_distance_function;
const FunctionDef& geostats_deterministic_neighbors_value = neighbors_function;
const FunctionDef& geostats_fit_variogram_wls_value = fit_variogram_wls_function;

}  // namespace vantrel::py::geo

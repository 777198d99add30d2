// Spatial statistics engines on data sets written by bench/spatial_bench.py: one run per call, the
// result printed as one JSON line (seconds and estimates) for the script to set beside its peers.
//
//   spatial_bench lag|error DIR        X.txt, y.txt, w.txt (triplets) in DIR
//   spatial_bench semivariogram DIR    coords.txt, values.txt, bins.txt (bin count, max distance)
//   spatial_bench nngp DIR             coords.txt, values.txt, queries.txt, nngp.txt (k, range, sill, nugget)
//
// Text files hold whitespace-separated numbers, one row per line.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantrel/geostats/nngp.hpp"
#include "vantrel/geostats/semivariogram.hpp"
#include "vantrel/spatial_econ/fit.hpp"
#include "vantrel/spatial_econ/weights.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::vector<double>> read_rows(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<std::vector<double>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<double> row;
    double v = 0;
    while (fields >> v) row.push_back(v);
    if (!row.empty()) rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<double> column(const std::vector<std::vector<double>>& rows, std::size_t c) {
  std::vector<double> out;
  for (const auto& r : rows) out.push_back(r.at(c));
  return out;
}

std::string list(const std::vector<double>& values) {
  std::string out = "[";
  char buffer[64];
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::snprintf(buffer, sizeof(buffer), "%s%.17g", i == 0 ? "" : ", ", values[i]);
    out += buffer;
  }
  return out + "]";
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int regression(const std::string& mode, const std::string& dir) {
  using namespace vantrel::spatial_econ;
  const auto x = read_rows(dir + "/X.txt");
  const std::vector<double> y = column(read_rows(dir + "/y.txt"), 0);
  const auto triplets = read_rows(dir + "/w.txt");
  std::vector<std::uint64_t> rows, cols;
  std::vector<double> values;
  for (const auto& t : triplets) {
    rows.push_back(static_cast<std::uint64_t>(t.at(0)));
    cols.push_back(static_cast<std::uint64_t>(t.at(1)));
    values.push_back(t.at(2));
  }
  const auto w = spatial_weights_from_triplets(y.size(), y.size(), rows, cols, values, true);
  const SpatialModelKind kind = mode == "lag" ? SpatialModelKind::SpatialLag : SpatialModelKind::SpatialError;
  const auto start = Clock::now();
  const SpatialRegressionModel m = fit_spatial_regression(kind, x, y, w);
  const double seconds = seconds_since(start);
  std::vector<double> betas = {m.intercept};
  betas.insert(betas.end(), m.coefficients.begin(), m.coefficients.end());
  std::printf("{\"seconds\": %.6f, \"betas\": %s, \"spatial\": %.17g, \"log_likelihood\": %.17g}\n", seconds,
              list(betas).c_str(), m.rho ? *m.rho : *m.lambda, *m.diagnostics.log_likelihood);
  return 0;
}

std::vector<vantrel::geostats::Point> points(const std::vector<std::vector<double>>& rows) {
  std::vector<vantrel::geostats::Point> out;
  for (const auto& r : rows) out.push_back({r.at(0), r.at(1)});
  return out;
}

int semivariogram(const std::string& dir) {
  using namespace vantrel::geostats;
  const auto coords = points(read_rows(dir + "/coords.txt"));
  const std::vector<double> values = column(read_rows(dir + "/values.txt"), 0);
  const auto settings = read_rows(dir + "/bins.txt").at(0);
  const auto start = Clock::now();
  const auto bins = empirical_semivariogram(coords, values, static_cast<std::size_t>(settings.at(0)), settings.at(1),
                                            0.0, 1.0);
  const double seconds = seconds_since(start);
  std::vector<double> centers, gammas, counts;
  for (const auto& b : bins) {
    centers.push_back(b.lag_center);
    gammas.push_back(b.semivariance);
    counts.push_back(static_cast<double>(b.pair_count));
  }
  std::printf("{\"seconds\": %.6f, \"centers\": %s, \"semivariance\": %s, \"counts\": %s}\n", seconds,
              list(centers).c_str(), list(gammas).c_str(), list(counts).c_str());
  return 0;
}

int nngp(const std::string& dir) {
  using namespace vantrel::geostats;
  const auto coords = points(read_rows(dir + "/coords.txt"));
  const std::vector<double> values = column(read_rows(dir + "/values.txt"), 0);
  const auto queries = points(read_rows(dir + "/queries.txt"));
  const auto settings = read_rows(dir + "/nngp.txt").at(0);
  NearestNeighborGPConfig config;
  config.n_neighbors = static_cast<std::size_t>(settings.at(0));
  config.range = settings.at(1);
  config.sill = settings.at(2);
  config.nugget = settings.at(3);
  NearestNeighborGPRegressor model = new_nearest_neighbor_gp(config);
  const auto start = Clock::now();
  fit_nngp_from_coordinates(model, coords, values);
  const double fit_seconds = seconds_since(start);
  const auto predictions = predict_nngp_from_coordinates(model, queries);
  const double seconds = seconds_since(start);
  std::vector<double> means, variances;
  for (const auto& p : predictions) {
    means.push_back(p.mean);
    variances.push_back(p.variance);
  }
  std::printf("{\"seconds\": %.6f, \"fit_seconds\": %.6f, \"mean\": %s, \"variance\": %s}\n", seconds, fit_seconds,
              list(means).c_str(), list(variances).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: spatial_bench lag|error|semivariogram|nngp DIR\n");
    return 2;
  }
  try {
    const std::string mode = argv[1];
    if (mode == "lag" || mode == "error") return regression(mode, argv[2]);
    if (mode == "semivariogram") return semivariogram(argv[2]);
    if (mode == "nngp") return nngp(argv[2]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  std::fprintf(stderr, "unknown mode %s\n", argv[1]);
  return 2;
}

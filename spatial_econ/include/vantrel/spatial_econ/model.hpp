#pragma once

// The fitted spatial regression, its diagnostics and its model file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"

namespace vantrel::spatial_econ {

// The estimator that produced a model; the codes are fixed.
enum class SpatialModelKind : std::uint8_t {
  Ols = 0,
  SpatialLag = 1,
  SpatialError = 2,
  SpatialDurbin = 3,
  SpatialTwoStageLeastSquares = 4,
};

// "Ols", "SpatialLag", "SpatialError", "SpatialDurbin", "SpatialTwoStageLeastSquares".
std::string_view spatial_model_kind_name(SpatialModelKind kind);

struct SpatialDiagnostics {
  double residual_morans_i = 0.0;
  std::optional<double> log_likelihood;
  std::optional<double> aic;
  std::optional<double> bic;
  std::optional<double> rho;
  std::optional<double> lambda;
  double sigma2 = 0.0;
  std::uint64_t n_samples = 0;
  std::uint64_t n_features = 0;
  std::vector<std::uint64_t> isolated_rows;
  std::optional<std::vector<double>> direct_effects;
  std::optional<std::vector<double>> indirect_effects;
  std::optional<std::vector<double>> total_effects;

  friend bool operator==(const SpatialDiagnostics&, const SpatialDiagnostics&) = default;
};

struct SpatialRegressionModel {
  SpatialModelKind kind = SpatialModelKind::Ols;
  double intercept = 0.0;
  std::vector<double> coefficients;
  std::vector<double> durbin_coefficients;
  std::optional<double> rho;
  std::optional<double> lambda;
  std::vector<double> fitted_values;
  std::vector<double> residuals;
  SpatialDiagnostics diagnostics;
  accel::BackendSelection backend;

  friend bool operator==(const SpatialRegressionModel&, const SpatialRegressionModel&) = default;
};

// The selection resolved for "cpu": the backend of a model file without one.
accel::BackendSelection default_spatial_model_backend();

// The load check: numeric state, dimensions, kind against parameters, diagnostics, in that order;
// InvalidArgument with the group's message.
void validate_spatial_regression_model(const SpatialRegressionModel& model);

// The model file text: pretty JSON, two-space indent. A model with a number that is not finite,
// or that would not pass the load check, is refused (Serialization, naming the field / the
// check's message) rather than written as a file that could not be read back.
std::string spatial_regression_model_to_json(const SpatialRegressionModel& model);

// Reads a model file text (any key order, unknown keys skipped, or the array form), runs the load
// check, and resolves the stored backend again on this machine: a selected backend that is not
// available here becomes "cpu". Serialization or InvalidArgument.
SpatialRegressionModel spatial_regression_model_from_json(std::string_view text);

// The file at `path` replaced atomically by the model's text; a failed save leaves the old file.
// Io for the file system's failures.
void save_spatial_regression_model(const SpatialRegressionModel& model, const std::string& path);
SpatialRegressionModel load_spatial_regression_model(const std::string& path);

// The diagnostics as compact JSON, keys in declaration order.
std::string spatial_diagnostics_json(const SpatialRegressionModel& model);

}  // namespace vantrel::spatial_econ

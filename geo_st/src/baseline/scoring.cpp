#include "baseline/scoring.hpp"

#include "vantrel/accel/error.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/geo_st/error.hpp"

namespace vantrel::geo_st {

std::vector<double> affine_scores(const ComputeBackendSelection& selection, std::span<const double> rows,
                                  std::size_t count, std::size_t columns, std::span<const double> weights,
                                  double intercept) {
  const ComputeBackendSelection chosen = select_affine_backend_for_workload(selection, count, columns);
  const std::vector<double> means(columns, 0.0);
  const std::vector<double> intercepts(count, intercept);
  try {
    return accel::accelerator_affine_scores(chosen, accel::MatrixView<double>{rows, count, columns}, means, weights,
                                            intercepts);
  } catch (const accel::AcceleratorError& error) {
    throw GeoStError::invalid_backend(error.message());
  }
}

SquaredError squared_error(const std::vector<std::vector<double>>& forecast,
                           const std::vector<std::vector<double>>& actual, const char* width_message) {
  SquaredError out;
  for (std::size_t r = 0; r < actual.size() && r < forecast.size(); ++r) {
    if (forecast[r].size() != actual[r].size()) throw GeoStError::invalid_frame(width_message);
    for (std::size_t k = 0; k < actual[r].size(); ++k) {
      const double d = forecast[r][k] - actual[r][k];
      out.sum += d * d;
      ++out.count;
    }
  }
  return out;
}

}  // namespace vantrel::geo_st

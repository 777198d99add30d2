#include "baseline/checks.hpp"

#include <cmath>

#include "vantrel/geo_st/error.hpp"

namespace vantrel::geo_st {

void require_finite_target(const GraphTemporalFrame& frame) {
  for (const auto& row : frame.target) {
    if (!all_finite(row)) throw GeoStError::invalid_frame("target values must be finite for this model");
  }
}

bool all_finite(std::span<const double> values) {
  for (const double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

bool all_finite(const std::vector<std::vector<double>>& rows) {
  for (const auto& row : rows) {
    if (!all_finite(row)) return false;
  }
  return true;
}

void require_finite_fit(double mean, double scale, const std::vector<std::vector<double>>& history,
                        const std::vector<std::vector<double>>& readouts) {
  if (!std::isfinite(mean) || !std::isfinite(scale) || !all_finite(history) || !all_finite(readouts)) {
    throw GeoStError::invalid_frame("fit produced non-finite values");
  }
}

void refuse_inconsistent(const std::string& detail) {
  throw GeoStError::invalid_frame("stored model is inconsistent: " + detail);
}

void require_row_width(const std::vector<std::vector<double>>& rows, std::size_t width, const std::string& detail) {
  for (const auto& row : rows) {
    if (row.size() != width) refuse_inconsistent(detail);
  }
}

}  // namespace vantrel::geo_st

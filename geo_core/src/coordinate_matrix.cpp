#include "vantrel/geo_core/coordinate_matrix.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "vantrel/geo_core/error.hpp"

namespace vantrel::geo_core {

CoordinateMatrix coordinate_matrix_new(std::vector<double> x, std::vector<double> y, std::optional<std::string> crs,
                                       std::optional<std::string> id_col) {
  if (x.empty() || x.size() != y.size()) throw_geo_error("x and y must have the same positive length");
  const auto finite = [](double v) { return std::isfinite(v); };
  if (!std::all_of(x.begin(), x.end(), finite) || !std::all_of(y.begin(), y.end(), finite)) {
    throw_geo_error("coordinates must be finite");
  }
  return CoordinateMatrix{std::move(x), std::move(y), std::move(crs), std::move(id_col)};
}

}  // namespace vantrel::geo_core

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::geo_core {

// One planar point (x[i], y[i]) per row: equal, positive lengths, all finite.
struct CoordinateMatrix {
  std::vector<double> x;
  std::vector<double> y;
  std::optional<std::string> crs;     // a note on the coordinate reference, never interpreted
  std::optional<std::string> id_col;  // the name of the row id column

  std::size_t rows() const noexcept { return x.size(); }

  friend bool operator==(const CoordinateMatrix&, const CoordinateMatrix&) = default;
};

// "x and y must have the same positive length", then "coordinates must be finite".
CoordinateMatrix coordinate_matrix_new(std::vector<double> x, std::vector<double> y, std::optional<std::string> crs,
                                       std::optional<std::string> id_col);

// Compact JSON; reading runs the checks of coordinate_matrix_new.
std::string coordinate_matrix_to_json(const CoordinateMatrix& matrix);
CoordinateMatrix coordinate_matrix_from_json(std::string_view text);

}  // namespace vantrel::geo_core

// The CoordinateMatrix class: planar points, the coords argument of the spatial splits.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/geo_core/coordinate_matrix.hpp>

#include "frame/frame.h"
#include "geo/geo.h"

namespace vantrel::py::geo {
namespace {

using geo_core::CoordinateMatrix;

CoordinateMatrix make_coordinate_matrix(std::vector<double> x, std::vector<double> y, std::optional<std::string> crs,
                                        std::optional<std::string> id_col) {
  return geo_core::coordinate_matrix_new(std::move(x), std::move(y), std::move(crs), std::move(id_col));
}

std::size_t point_count(const CoordinateMatrix& coords) { return coords.rows(); }

std::string coordinates_to_json(const CoordinateMatrix& coords) { return geo_core::coordinate_matrix_to_json(coords); }

CoordinateMatrix coordinates_from_json(std::string value) { return geo_core::coordinate_matrix_from_json(value); }

const Class<CoordinateMatrix> coordinate_matrix_class =
    Class<CoordinateMatrix>("CoordinateMatrix")
        .constructor<&make_coordinate_matrix>({arg("x"), arg("y"), arg("crs") = none, arg("id_col") = none})
        .method<&point_count>("len", {}, "The number of points.")
        .method<&coordinates_to_json>("to_json")
        .static_method<&coordinates_from_json>("from_json", {arg("value")});

}  // namespace

const ClassDef& coordinate_matrix = coordinate_matrix_class;

}  // namespace vantrel::py::geo

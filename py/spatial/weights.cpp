// The SpatialWeights class: the row-standardised weights matrix the spatial regressors take, built
// from (row, column, value) triplets of a square matrix. Immutable once built.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <vantrel/geo_core/spatial_weights.hpp>
#include <vantrel/spatial_econ/weights.hpp>

#include "frame/frame.h"
#include "spatial/spatial.h"

namespace vantrel::py::spatial {
namespace {

RegressionWeights make_weights(std::uint64_t n_rows, std::uint64_t n_cols, std::vector<std::uint64_t> rows,
                               std::vector<std::uint64_t> cols, std::vector<double> values, Flag row_standardize) {
  // Every check runs before any index is compared with n_rows; failures are SpatialEconError.
  return RegressionWeights{spatial_econ::spatial_weights_from_triplets(n_rows, n_cols, rows, cols, values,
                                                                       row_standardize.value)};
}

std::uint64_t row_count(const RegressionWeights& self) { return self.weights.n_nodes; }

std::vector<std::size_t> isolated_rows(const RegressionWeights& self) {
  return geo_core::spatial_weights_isolated_nodes(self.weights);
}

const Class<RegressionWeights> weights_class =
    Class<RegressionWeights>("SpatialWeights")
        .constructor<&make_weights>({arg("n_rows"), arg("n_cols"), arg("rows"), arg("cols"), arg("values"),
                                     arg("row_standardize") = Flag{true}})
        .getter<&row_count>("n_rows")
        .method<&isolated_rows>("isolated_rows");

}  // namespace

const ClassDef& spatial_weights = weights_class;

}  // namespace vantrel::py::spatial

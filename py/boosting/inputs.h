// The inputs of the boosting classes: Python rows and NumPy arrays turned into the engine's Dataset,
// with their sparse-set columns and feature schema.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <vantrel/core/data/dataset.hpp>
#include <vantrel/core/data/feature_schema.hpp>
#include <vantrel/core/tree/routing.hpp>

#include "frame/numpy.h"

namespace vantrel::py::boosting {

using Rows = std::vector<std::vector<double>>;
// Per sparse-set column, per row, the row's ids.
using SparseSets = std::vector<std::vector<std::vector<std::uint64_t>>>;
// Per sparse-set column, a flat list (offsets or ids).
using SparseColumns = std::vector<std::vector<std::uint64_t>>;

// Views of the sparse-set arrays for the engine's array predictions.
struct SparseArrayViews {
  std::vector<core::IdColumnView> offsets;
  std::vector<core::IdColumnView> ids;
};
// An absent argument has no columns.
SparseArrayViews sparse_array_views(const std::optional<SparseColumns>& offsets,
                                    const std::optional<SparseColumns>& ids);

// A float64 vector argument copied (targets, weights); an absent one stays absent.
std::vector<double> copied(const NumpyF64Vector& vector);
std::optional<std::vector<double>> copied(const std::optional<NumpyF64Vector>& vector);

// Optional sample weights as the span the engine's fits take.
inline std::optional<std::span<const double>> weights_span(const std::optional<std::vector<double>>& weights) {
  if (!weights) return std::nullopt;
  return std::span<const double>(*weights);
}

// The optional feature_schema argument parsed; ValueError "invalid feature_schema: {}" when unreadable.
std::optional<core::FeatureSchema> read_feature_schema(const std::optional<std::string>& text);

core::Dataset dataset_from_python_rows(Rows rows, std::optional<SparseSets> sparse_sets,
                                       const std::optional<std::string>& feature_schema_json);
// The matrix is copied and checked on the calling thread with the interpreter lock released.
core::Dataset dataset_from_numpy(const NumpyF64Matrix& x, const std::optional<SparseColumns>& sparse_offsets,
                                 const std::optional<SparseColumns>& sparse_ids,
                                 const std::optional<std::string>& feature_schema_json);
// A dataset reading the view's values in place (a fit's matrix is not copied), checked with the
// interpreter lock released in row blocks in the `n_threads` worker pool (absent: the machine's
// parallelism). The view must outlive the dataset and every copy of it.
core::Dataset dataset_reading_numpy(MatrixView& view, const std::optional<SparseColumns>& sparse_offsets,
                                    const std::optional<SparseColumns>& sparse_ids,
                                    const std::optional<std::string>& feature_schema_json,
                                    std::optional<std::uint64_t> n_threads);

}  // namespace vantrel::py::boosting

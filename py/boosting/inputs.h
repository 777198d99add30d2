// The inputs of the boosting classes: Python rows and NumPy arrays turned into the engine's Dataset,
// one-dimensional float64 arrays of targets and weights, and matrices read in place.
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

#include "frame/convert.h"
#include "frame/numpy.h"

namespace vantrel::py::boosting {

using Rows = std::vector<std::vector<double>>;
// Per sparse-set column, per row, the row's ids.
using SparseSets = std::vector<std::vector<std::vector<std::uint64_t>>>;
// Per sparse-set column, a flat list (offsets or ids).
using SparseColumns = std::vector<std::vector<std::uint64_t>>;

// A one-dimensional float64 NumPy array (argument type; refused otherwise at conversion).
struct NumpyF64Vector {
  Ref array;
};

// A two-dimensional float64 array's values borrowed read-only for the call: in place when the
// array is C-ordered, otherwise gathered once in index order. Take and drop it with the lock held.
class MatrixView {
 public:
  // TypeError "The given array is not contiguous" unless C- or Fortran-contiguous.
  explicit MatrixView(const NumpyF64Matrix& matrix);
  ~MatrixView();
  MatrixView(const MatrixView&) = delete;
  MatrixView& operator=(const MatrixView&) = delete;

  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  std::span<const double> values() const { return values_; }
  // The values as an owned row-major buffer, copied once in all: a C-ordered array is copied
  // here, the buffer gathered from a Fortran-ordered one is handed over (the view is empty after).
  std::vector<double> take();
  // Whether the values live in a buffer gathered by the view (a Fortran-ordered array).
  bool gathered() const { return !gathered_.empty() && values_.data() == gathered_.data(); }

 private:
  Py_buffer buffer_{};
  bool held_ = false;
  std::size_t rows_ = 0;
  std::size_t cols_ = 0;
  std::vector<double> gathered_;
  std::span<const double> values_;
};

// Views of the sparse-set arrays for the engine's array predictions.
struct SparseArrayViews {
  std::vector<core::IdColumnView> offsets;
  std::vector<core::IdColumnView> ids;
};
// An absent argument has no columns.
SparseArrayViews sparse_array_views(const std::optional<SparseColumns>& offsets,
                                    const std::optional<SparseColumns>& ids);

// Whether `object` is a float64 NumPy array of `ndim` dimensions.
bool is_float64_array(PyObject* object, int ndim);

// A contiguous vector copied into a list; TypeError "The given array is not contiguous" otherwise.
std::vector<double> numpy_vector_to_list(const NumpyF64Vector& vector);
// The same for optional sample weights.
std::optional<std::vector<double>> numpy_vector_to_list(const std::optional<NumpyF64Vector>& vector);

// Optional sample weights as the span the engine's fits take.
inline std::optional<std::span<const double>> weights_span(const std::optional<std::vector<double>>& weights) {
  if (!weights) return std::nullopt;
  return std::span<const double>(*weights);
}

// The optional feature_schema argument parsed; ValueError "invalid feature_schema: {}" when unreadable.
std::optional<core::FeatureSchema> read_feature_schema(const std::optional<std::string>& text);

core::Dataset dataset_from_python_rows(Rows rows, std::optional<SparseSets> sparse_sets,
                                       const std::optional<std::string>& feature_schema_json);
// The matrix is copied and checked with the interpreter lock released: on the calling thread, or, in
// the form taking `n_threads`, in row blocks in that worker pool (absent: the machine's parallelism).
core::Dataset dataset_from_numpy(const NumpyF64Matrix& x, const std::optional<SparseColumns>& sparse_offsets,
                                 const std::optional<SparseColumns>& sparse_ids,
                                 const std::optional<std::string>& feature_schema_json);
core::Dataset dataset_from_numpy(const NumpyF64Matrix& x, const std::optional<SparseColumns>& sparse_offsets,
                                 const std::optional<SparseColumns>& sparse_ids,
                                 const std::optional<std::string>& feature_schema_json,
                                 std::optional<std::uint64_t> n_threads);

}  // namespace vantrel::py::boosting

namespace vantrel::py {

template <>
struct Converter<boosting::NumpyF64Vector> {
  static constexpr bool known = true;
  static boosting::NumpyF64Vector load(PyObject* object);
};

}  // namespace vantrel::py

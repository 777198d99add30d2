#include "boosting/inputs.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include <vantrel/core/artifacts/artifacts.hpp>

#include "boosting/engine_errors.h"
#include "boosting/worker_pool.h"
#include "frame/errors.h"

namespace vantrel::py::boosting {
namespace {

DeferredException not_contiguous() {
  return type_error_from_string("The given array is not contiguous");
}

PyObject* ndarray_type() {
  static PyObject* type = nullptr;  // kept for the life of the process
  if (type == nullptr) {
    Ref numpy = check(PyImport_ImportModule("numpy"));
    type = check(PyObject_GetAttrString(numpy.get(), "ndarray")).release();
  }
  return type;
}

bool is_float64_format(const char* format) {
  if (format == nullptr) return false;
  const std::string_view f(format);
  return f == "d" || f == "=d" || f == (std::endian::native == std::endian::little ? "<d" : ">d");
}

// The array's buffer with shape and strides, for a float64 array of `ndim` dimensions; false when
// the object is not such an array (nothing held then).
bool get_float64_buffer(PyObject* object, int ndim, Py_buffer& view) {
  const int is_array = PyObject_IsInstance(object, ndarray_type());
  if (is_array < 0) throw DeferredException::fetch();
  if (is_array == 0) return false;
  if (PyObject_GetBuffer(object, &view, PyBUF_RECORDS_RO) != 0) {
    PyErr_Clear();
    return false;
  }
  if (view.ndim != ndim || view.itemsize != 8 || !is_float64_format(view.format)) {
    PyBuffer_Release(&view);
    return false;
  }
  return true;
}

std::vector<std::vector<std::uint64_t>> cut_sparse_column(std::size_t column, std::size_t rows,
                                                          const std::vector<std::uint64_t>& offsets,
                                                          const std::vector<std::uint64_t>& ids) {
  const std::string c = std::to_string(column);
  if (offsets.size() != rows + 1) {
    throw value_error_from_string("sparse_offsets column " + c + " must have rows + 1 entries");
  }
  if (offsets.front() != 0) throw value_error_from_string("sparse_offsets column " + c + " must start at 0");
  if (offsets.back() != ids.size()) {
    throw value_error_from_string("sparse_offsets column " + c +
                                  " final offset must match sparse_ids length");
  }
  for (std::size_t r = 1; r < offsets.size(); ++r) {
    if (offsets[r] < offsets[r - 1]) {
      throw value_error_from_string("sparse_offsets column " + c + " must be non-decreasing");
    }
  }
  std::vector<std::vector<std::uint64_t>> column_rows(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    column_rows[r].assign(ids.begin() + static_cast<std::ptrdiff_t>(offsets[r]),
                          ids.begin() + static_cast<std::ptrdiff_t>(offsets[r + 1]));
  }
  return column_rows;
}

core::Dataset finish_dataset(core::Dataset dataset, std::vector<core::SparseSetColumn> columns,
                             bool has_columns, std::optional<core::FeatureSchema> schema) {
  return engine_call([&] {
    core::Dataset result = std::move(dataset);
    if (has_columns) result = core::attach_sparse_sets(std::move(result), std::move(columns));
    if (schema) result = core::attach_feature_schema(std::move(result), std::move(*schema));
    return result;
  });
}

}  // namespace

bool is_float64_array(PyObject* object, int ndim) {
  Py_buffer view{};
  if (!get_float64_buffer(object, ndim, view)) return false;
  PyBuffer_Release(&view);
  return true;
}

MatrixView::MatrixView(const NumpyF64Matrix& matrix) {
  if (!get_float64_buffer(matrix.array.get(), 2, buffer_)) {
    throw wrong_type(matrix.array.get(), "ndarray[float64, 2]");
  }
  held_ = true;
  rows_ = static_cast<std::size_t>(buffer_.shape[0]);
  cols_ = static_cast<std::size_t>(buffer_.shape[1]);
  const auto* data = static_cast<const double*>(buffer_.buf);
  if (PyBuffer_IsContiguous(&buffer_, 'C')) {
    values_ = std::span<const double>(data, rows_ * cols_);
  } else if (PyBuffer_IsContiguous(&buffer_, 'F')) {
    gathered_.resize(rows_ * cols_);
    for (std::size_t j = 0; j < cols_; ++j) {
      for (std::size_t i = 0; i < rows_; ++i) gathered_[i * cols_ + j] = data[i + j * rows_];
    }
    values_ = gathered_;
  } else {
    PyBuffer_Release(&buffer_);
    held_ = false;
    throw not_contiguous();
  }
}

std::vector<double> MatrixView::take() {
  if (values_.data() != gathered_.data() || gathered_.empty()) {
    return std::vector<double>(values_.begin(), values_.end());
  }
  values_ = {};
  return std::move(gathered_);
}

MatrixView::~MatrixView() {
  if (held_) PyBuffer_Release(&buffer_);
}

SparseArrayViews sparse_array_views(const std::optional<SparseColumns>& offsets,
                                    const std::optional<SparseColumns>& ids) {
  SparseArrayViews views;
  if (offsets) {
    for (const auto& column : *offsets) views.offsets.emplace_back(column);
  }
  if (ids) {
    for (const auto& column : *ids) views.ids.emplace_back(column);
  }
  return views;
}

std::optional<core::FeatureSchema> read_feature_schema(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  try {
    return core::read_feature_schema_document(*text);
  } catch (const json::JsonError& error) {
    throw value_error_from_string(std::string("invalid feature_schema: ") + error.what());
  }
}

std::vector<double> numpy_vector_to_list(const NumpyF64Vector& vector) {
  Py_buffer view{};
  if (!get_float64_buffer(vector.array.get(), 1, view)) {
    throw wrong_type(vector.array.get(), "ndarray[float64, 1]");
  }
  const bool contiguous = PyBuffer_IsContiguous(&view, 'C') != 0;
  std::vector<double> values;
  if (contiguous) {
    const auto* data = static_cast<const double*>(view.buf);
    values.assign(data, data + view.shape[0]);
  }
  PyBuffer_Release(&view);
  if (!contiguous) throw not_contiguous();
  return values;
}

std::optional<std::vector<double>> numpy_vector_to_list(const std::optional<NumpyF64Vector>& vector) {
  if (!vector) return std::nullopt;
  return numpy_vector_to_list(*vector);
}

core::Dataset dataset_from_python_rows(Rows rows, std::optional<SparseSets> sparse_sets,
                                       const std::optional<std::string>& feature_schema_json) {
  if (rows.empty()) throw value_error_from_literal("X must not be empty");
  if (rows.front().empty()) throw value_error_from_literal("X rows must contain at least one feature");
  for (const auto& row : rows) {
    for (double v : row) {
      if (!std::isfinite(v)) throw value_error_from_literal("X must contain only finite values");
    }
  }
  core::Dataset dataset = engine_call([&] { return core::dataset_from_rows(rows); });
  rows.clear();
  rows.shrink_to_fit();
  std::vector<core::SparseSetColumn> columns;
  if (sparse_sets) {
    columns.reserve(sparse_sets->size());
    for (auto& column : *sparse_sets) columns.push_back(core::normalize_sparse_column(std::move(column)));
  }
  std::optional<core::FeatureSchema> schema = read_feature_schema(feature_schema_json);
  return finish_dataset(std::move(dataset), std::move(columns), sparse_sets.has_value(), std::move(schema));
}

namespace {

// The view's buffer (held by it, with a reference to the array) stays valid while the lock is released.
core::Dataset dataset_from_view(MatrixView& view, bool in_pool, std::optional<std::uint64_t> n_threads) {
  const std::size_t rows = view.rows();
  const std::size_t cols = view.cols();
  return engine_call([&] {
    return without_gil([&] {
      // A gathered buffer is handed over whole; copying it again would cost more than checking it on one thread.
      if (view.gathered() || !in_pool) return core::dataset_from_values(rows, cols, view.take());
      return run_in_worker_pool(n_threads, [&] { return core::dataset_from_matrix(rows, cols, view.values()); });
    });
  });
}

core::Dataset dataset_from_numpy_in(const NumpyF64Matrix& x, const std::optional<SparseColumns>& sparse_offsets,
                                    const std::optional<SparseColumns>& sparse_ids,
                                    const std::optional<std::string>& feature_schema_json, bool in_pool,
                                    std::optional<std::uint64_t> n_threads) {
  core::Dataset dataset;
  {
    MatrixView view(x);
    dataset = dataset_from_view(view, in_pool, n_threads);
  }
  static const SparseColumns kNone;
  const SparseColumns& offsets = sparse_offsets ? *sparse_offsets : kNone;
  const SparseColumns& ids = sparse_ids ? *sparse_ids : kNone;
  if (offsets.size() != ids.size()) {
    throw value_error_from_literal("sparse_offsets and sparse_ids must contain the same number of columns");
  }
  std::vector<core::SparseSetColumn> columns;
  columns.reserve(offsets.size());
  for (std::size_t c = 0; c < offsets.size(); ++c) {
    columns.push_back(core::normalize_sparse_column(cut_sparse_column(c, dataset.rows(), offsets[c], ids[c])));
  }
  std::optional<core::FeatureSchema> schema = read_feature_schema(feature_schema_json);
  const bool has_columns = !columns.empty();
  return finish_dataset(std::move(dataset), std::move(columns), has_columns, std::move(schema));
}

}  // namespace

core::Dataset dataset_from_numpy(const NumpyF64Matrix& x, const std::optional<SparseColumns>& sparse_offsets,
                                 const std::optional<SparseColumns>& sparse_ids,
                                 const std::optional<std::string>& feature_schema_json) {
  return dataset_from_numpy_in(x, sparse_offsets, sparse_ids, feature_schema_json, false, std::nullopt);
}

core::Dataset dataset_from_numpy(const NumpyF64Matrix& x, const std::optional<SparseColumns>& sparse_offsets,
                                 const std::optional<SparseColumns>& sparse_ids,
                                 const std::optional<std::string>& feature_schema_json,
                                 std::optional<std::uint64_t> n_threads) {
  return dataset_from_numpy_in(x, sparse_offsets, sparse_ids, feature_schema_json, true, n_threads);
}

}  // namespace vantrel::py::boosting

namespace vantrel::py {

boosting::NumpyF64Vector Converter<boosting::NumpyF64Vector>::load(PyObject* object) {
  if (!boosting::is_float64_array(object, 1)) throw wrong_type(object, "ndarray[float64, 1]");
  return boosting::NumpyF64Vector{Ref::borrow(object)};
}

}  // namespace vantrel::py

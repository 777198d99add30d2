#include "boosting/inputs.h"

#include <cmath>
#include <utility>

#include <vantrel/core/artifacts/artifacts.hpp>
#include <vantrel/json/error.hpp>

#include "frame/errors.h"
#include "frame/pool.h"

namespace vantrel::py::boosting {
namespace {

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
  if (has_columns) dataset = core::attach_sparse_sets(std::move(dataset), std::move(columns));
  if (schema) dataset = core::attach_feature_schema(std::move(dataset), std::move(*schema));
  return dataset;
}

}  // namespace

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

std::vector<double> copied(const NumpyF64Vector& vector) { return ArrayView<double>(vector).take(); }

std::optional<std::vector<double>> copied(const std::optional<NumpyF64Vector>& vector) {
  if (!vector) return std::nullopt;
  return copied(*vector);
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
  core::Dataset dataset = core::dataset_from_rows(rows);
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
// A dataset that borrows reads the view's values in place; otherwise they are copied.
core::Dataset dataset_from_view(MatrixView& view, bool borrow, std::optional<std::uint64_t> n_threads) {
  const std::size_t rows = view.rows();
  const std::size_t cols = view.cols();
  return without_gil([&] {
    if (borrow) {
      return run_in_worker_pool(n_threads, [&] { return core::dataset_borrowing_matrix(rows, cols, view.values()); });
    }
    // Copied on the calling thread: a gathered buffer is handed over whole.
    return core::dataset_from_values(rows, cols, view.take());
  });
}

core::Dataset dataset_with_columns(core::Dataset dataset, const std::optional<SparseColumns>& sparse_offsets,
                                   const std::optional<SparseColumns>& sparse_ids,
                                   const std::optional<std::string>& feature_schema_json) {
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
  core::Dataset dataset;
  {
    MatrixView view(x);
    dataset = dataset_from_view(view, false, std::nullopt);
  }
  return dataset_with_columns(std::move(dataset), sparse_offsets, sparse_ids, feature_schema_json);
}

core::Dataset dataset_reading_numpy(MatrixView& view, const std::optional<SparseColumns>& sparse_offsets,
                                    const std::optional<SparseColumns>& sparse_ids,
                                    const std::optional<std::string>& feature_schema_json,
                                    std::optional<std::uint64_t> n_threads) {
  return dataset_with_columns(dataset_from_view(view, true, n_threads), sparse_offsets, sparse_ids,
                              feature_schema_json);
}

}  // namespace vantrel::py::boosting


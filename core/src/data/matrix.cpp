#include <algorithm>
#include <atomic>
#include <optional>
#include <string_view>
#include <utility>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "vantrel/core/data/dataset.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/json/decimal.hpp"

namespace vantrel::core {

Dataset dataset_from_rows(const std::vector<std::vector<double>>& rows) {
  if (rows.empty()) throw_invalid_input("dataset must contain at least one row");
  const std::size_t cols = rows.front().size();
  if (cols == 0) throw_invalid_input("dataset must contain at least one column");
  for (const auto& row : rows) {
    if (row.size() != cols) throw_invalid_input("all rows must have the same number of columns");
  }
  std::vector<double> values;
  values.reserve(rows.size() * cols);
  for (const auto& row : rows) values.insert(values.end(), row.begin(), row.end());
  return dataset_from_values(rows.size(), cols, std::move(values));
}

namespace {

void check_matrix_shape(std::size_t rows, std::size_t cols, std::size_t count) {
  if (rows == 0) throw_invalid_input("dataset must contain at least one row");
  if (cols == 0) throw_invalid_input("dataset must contain at least one column");
  if (rows > std::numeric_limits<std::size_t>::max() / cols || rows * cols != count) {
    throw_invalid_input("matrix shape " + std::to_string(rows) + "x" + std::to_string(cols) + " does not match " +
                        std::to_string(count) + " values");
  }
}

}  // namespace

namespace {

// Checks every value of the row-major matrix and, when `copy` is given, copies it there, in row
// blocks on the calling task arena's workers. Every value is checked whatever the blocks' order; the
// check has a single message, so which block sees a non-finite value first does not change the outcome.
void check_finite_matrix(std::size_t rows, std::size_t cols, std::span<const double> values, double* copy) {
  std::atomic<bool> non_finite{false};
  constexpr std::size_t kBlockRows = 4096;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows, kBlockRows), [&](const tbb::blocked_range<std::size_t>& r) {
    const double* src = values.data() + r.begin() * cols;
    const std::size_t count = r.size() * cols;
    bool bad = false;
    if (copy != nullptr) {
      double* dst = copy + r.begin() * cols;
      for (std::size_t i = 0; i < count; ++i) {
        const double v = src[i];
        dst[i] = v;
        bad |= !std::isfinite(v);
      }
    } else {
      for (std::size_t i = 0; i < count; ++i) bad |= !std::isfinite(src[i]);
    }
    if (bad) non_finite.store(true, std::memory_order_relaxed);
  });
  if (non_finite.load()) throw_invalid_input("dataset values must be finite");
}

}  // namespace

Dataset dataset_from_matrix(std::size_t rows, std::size_t cols, std::span<const double> values) {
  check_matrix_shape(rows, cols, values.size());
  std::vector<double> copy(values.size());
  check_finite_matrix(rows, cols, values, copy.data());
  Dataset dataset;
  dataset.rows_ = rows;
  dataset.cols_ = cols;
  dataset.own(std::move(copy));
  return dataset;
}

Dataset dataset_borrowing_matrix(std::size_t rows, std::size_t cols, std::span<const double> values) {
  check_matrix_shape(rows, cols, values.size());
  check_finite_matrix(rows, cols, values, nullptr);
  Dataset dataset;
  dataset.rows_ = rows;
  dataset.cols_ = cols;
  dataset.data_ = values.data();
  dataset.borrowed_ = true;
  return dataset;
}

Dataset dataset_from_values(std::size_t rows, std::size_t cols, std::vector<double> values) {
  check_matrix_shape(rows, cols, values.size());
  for (double v : values) {
    if (!std::isfinite(v)) throw_invalid_input("dataset values must be finite");
  }
  Dataset dataset;
  dataset.rows_ = rows;
  dataset.cols_ = cols;
  dataset.own(std::move(values));
  return dataset;
}

void normalize_sparse_row(SparseSetRow& row) {
  std::sort(row.begin(), row.end());
  row.erase(std::unique(row.begin(), row.end()), row.end());
}

SparseSetColumn normalize_sparse_column(SparseSetColumn column) {
  for (auto& row : column) normalize_sparse_row(row);
  return column;
}

Dataset attach_sparse_sets(Dataset dataset, std::vector<SparseSetColumn> columns) {
  for (auto& column : columns) {
    for (auto& row : column) normalize_sparse_row(row);
  }
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].size() != dataset.rows_) {
      throw_invalid_input("sparse set column " + std::to_string(i) + " has " + std::to_string(columns[i].size()) +
                          " rows but dense matrix has " + std::to_string(dataset.rows_) + " rows");
    }
  }
  dataset.sparse_sets_ = std::move(columns);
  if (dataset.feature_schema_) {
    check_schema_against_dataset(*dataset.feature_schema_, dataset.cols_, dataset.sparse_sets_.size());
  }
  return dataset;
}

Dataset attach_feature_schema(Dataset dataset, FeatureSchema schema) {
  validate_feature_schema(schema);
  check_schema_against_dataset(schema, dataset.cols_, dataset.sparse_sets_.size());
  dataset.feature_schema_ = std::move(schema);
  return dataset;
}

FeatureSchema effective_feature_schema(const Dataset& dataset) {
  if (dataset.feature_schema()) return *dataset.feature_schema();
  FeatureSchema schema = numeric_feature_schema(dataset.cols());
  for (std::size_t j = 0; j < dataset.sparse_set_count(); ++j) {
    schema.names.push_back("sparse_set_" + std::to_string(j));
    schema.kinds.push_back(FeatureKind::sparse_set());
  }
  return schema;
}

bool list_contains_any(const SparseSetColumn& column, std::size_t row, std::span<const std::uint64_t> ids) {
  if (row >= column.size()) return false;
  const SparseSetRow& set = column[row];  // always ascending: attach_sparse_sets normalises it
  if (std::is_sorted(ids.begin(), ids.end())) {
    // Probe the shorter list against the longer by binary search.
    std::span<const std::uint64_t> probe(set);
    std::span<const std::uint64_t> large = ids;
    if (probe.size() > large.size()) std::swap(probe, large);
    for (auto id : probe) {
      if (std::binary_search(large.begin(), large.end(), id)) return true;
    }
    return false;
  }
  for (auto id : ids) {
    if (std::binary_search(set.begin(), set.end(), id)) return true;
  }
  return false;
}

std::vector<double> parse_numeric_feature_values(std::string_view feature_name, const std::vector<std::string>& texts) {
  std::vector<double> out;
  out.reserve(texts.size());
  for (const auto& text : texts) {
    auto value = json::parse_decimal(text);
    if (!value) throw_invalid_input("feature '" + std::string(feature_name) + "' must be numeric or marked categorical");
    out.push_back(*value);
  }
  return out;
}

}  // namespace vantrel::core

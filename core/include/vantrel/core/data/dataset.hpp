#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/core/data/feature_schema.hpp"

namespace vantrel::core {

// One row's ids in a sparse-set column: ascending, without repeats.
using SparseSetRow = std::vector<std::uint64_t>;
// One sparse-set column: exactly one entry per dataset row.
using SparseSetColumn = std::vector<SparseSetRow>;

// The input of every booster: a row-major dense matrix of finite doubles (at least 1 x 1), zero or
// more sparse-set columns and an optional schema. Its contents come only from the checked builders
// below (a default-constructed value is an empty placeholder to be assigned one); routing and fitting
// borrow it read-only.
class Dataset {
 public:
  std::size_t rows() const noexcept { return rows_; }
  std::size_t cols() const noexcept { return cols_; }
  // The dataset's feature count (the dense column count).
  std::size_t feature_count() const noexcept { return cols_; }

  const std::vector<double>& values() const noexcept { return values_; }
  double value(std::size_t row, std::size_t col) const noexcept { return values_[row * cols_ + col]; }
  const double* row_data(std::size_t row) const noexcept { return values_.data() + row * cols_; }
  std::span<const double> row(std::size_t row) const noexcept { return {row_data(row), cols_}; }

  const std::vector<SparseSetColumn>& sparse_sets() const noexcept { return sparse_sets_; }
  std::size_t sparse_set_count() const noexcept { return sparse_sets_.size(); }
  bool has_sparse_sets() const noexcept { return !sparse_sets_.empty(); }

  const std::optional<FeatureSchema>& feature_schema() const noexcept { return feature_schema_; }

 private:
  friend Dataset dataset_from_values(std::size_t, std::size_t, std::vector<double>);
  friend Dataset dataset_from_matrix(std::size_t, std::size_t, std::span<const double>);
  friend Dataset attach_sparse_sets(Dataset, std::vector<SparseSetColumn>);
  friend Dataset attach_feature_schema(Dataset, FeatureSchema);

  std::size_t rows_ = 0;
  std::size_t cols_ = 0;
  std::vector<double> values_;
  std::vector<SparseSetColumn> sparse_sets_;
  std::optional<FeatureSchema> feature_schema_;
};

// Builders; each throws ModelError (InvalidInput) with the first failed check.
Dataset dataset_from_rows(const std::vector<std::vector<double>>& rows);
Dataset dataset_from_values(std::size_t rows, std::size_t cols, std::vector<double> values);
// The same checks and result as dataset_from_values over a copy of a borrowed row-major matrix; the
// copy and the check run in row blocks on the calling task arena's workers.
Dataset dataset_from_matrix(std::size_t rows, std::size_t cols, std::span<const double> values);
Dataset attach_sparse_sets(Dataset dataset, std::vector<SparseSetColumn> columns);
Dataset attach_feature_schema(Dataset dataset, FeatureSchema schema);

// The attached schema, or the default names "feature_{c}" (Numeric) and "sparse_set_{j}" (SparseSet).
FeatureSchema effective_feature_schema(const Dataset& dataset);

// Whether the attached schema marks feature number `feature` as a sparse-set column (never so
// without a schema).
inline bool schema_marks_sparse_set(const Dataset& dataset, std::size_t feature) {
  const auto& schema = dataset.feature_schema();
  return schema && feature < schema->kinds.size() && schema->kinds[feature].is(FeatureKind::Tag::SparseSet);
}

// Sorts every row ascending and drops repeated ids, in place.
void normalize_sparse_row(SparseSetRow& row);
SparseSetColumn normalize_sparse_column(SparseSetColumn column);

// Whether the row's id set in sparse-set column `column` shares an id with the sorted `ids`.
bool list_contains_any(const SparseSetColumn& column, std::size_t row, std::span<const std::uint64_t> ids);

// Parses decimal texts (optional sign, digits, fraction, exponent, or inf/infinity/nan in any case;
// no blanks). Throws "feature '{}' must be numeric or marked categorical" at the first failure.
std::vector<double> parse_numeric_feature_values(std::string_view feature_name,
                                                 const std::vector<std::string>& texts);

}  // namespace vantrel::core

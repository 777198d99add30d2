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
  Dataset() = default;
  // A copy owns its values when the original does and borrows the same matrix when it borrows.
  Dataset(const Dataset& other)
      : rows_(other.rows_), cols_(other.cols_), owned_(other.owned_),
        data_(other.borrowed_ ? other.data_ : owned_.data()), borrowed_(other.borrowed_),
        sparse_sets_(other.sparse_sets_), feature_schema_(other.feature_schema_) {}
  // Moving a vector keeps its buffer, so the moved value still points at its own values.
  Dataset(Dataset&&) noexcept = default;
  Dataset& operator=(const Dataset& other) {
    Dataset copy(other);
    return *this = std::move(copy);
  }
  Dataset& operator=(Dataset&&) noexcept = default;
  ~Dataset() = default;

  std::size_t rows() const noexcept { return rows_; }
  std::size_t cols() const noexcept { return cols_; }
  // The dataset's feature count (the dense column count).
  std::size_t feature_count() const noexcept { return cols_; }

  // The row-major values: rows() * cols() of them.
  std::span<const double> values() const noexcept { return {data_, rows_ * cols_}; }
  double value(std::size_t row, std::size_t col) const noexcept { return data_[row * cols_ + col]; }
  const double* row_data(std::size_t row) const noexcept { return data_ + row * cols_; }
  // Whether the values are a caller's matrix read in place (see dataset_borrowing_matrix).
  bool borrows_values() const noexcept { return borrowed_; }
  std::span<const double> row(std::size_t row) const noexcept { return {row_data(row), cols_}; }

  const std::vector<SparseSetColumn>& sparse_sets() const noexcept { return sparse_sets_; }
  std::size_t sparse_set_count() const noexcept { return sparse_sets_.size(); }
  bool has_sparse_sets() const noexcept { return !sparse_sets_.empty(); }

  const std::optional<FeatureSchema>& feature_schema() const noexcept { return feature_schema_; }

 private:
  friend Dataset dataset_from_values(std::size_t, std::size_t, std::vector<double>);
  friend Dataset dataset_from_matrix(std::size_t, std::size_t, std::span<const double>);
  friend Dataset dataset_borrowing_matrix(std::size_t, std::size_t, std::span<const double>);
  friend Dataset attach_sparse_sets(Dataset, std::vector<SparseSetColumn>);
  friend Dataset attach_feature_schema(Dataset, FeatureSchema);

  std::size_t rows_ = 0;
  std::size_t cols_ = 0;
  void own(std::vector<double> values) noexcept {
    owned_ = std::move(values);
    data_ = owned_.data();
    borrowed_ = false;
  }

  std::vector<double> owned_;  // the values when the dataset owns them; empty when it borrows
  const double* data_ = nullptr;
  bool borrowed_ = false;
  std::vector<SparseSetColumn> sparse_sets_;
  std::optional<FeatureSchema> feature_schema_;
};

// Builders; each throws ModelError (InvalidInput) with the first failed check.
Dataset dataset_from_rows(const std::vector<std::vector<double>>& rows);
Dataset dataset_from_values(std::size_t rows, std::size_t cols, std::vector<double> values);
// The same checks and result as dataset_from_values over a copy of a borrowed row-major matrix; the
// copy and the check run in row blocks on the calling task arena's workers.
Dataset dataset_from_matrix(std::size_t rows, std::size_t cols, std::span<const double> values);
// The same checks as dataset_from_matrix, but the dataset reads the caller's matrix in place: the
// caller keeps it alive and unchanged for as long as the dataset or any copy of it is used.
Dataset dataset_borrowing_matrix(std::size_t rows, std::size_t cols, std::span<const double> values);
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

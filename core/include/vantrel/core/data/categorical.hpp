#pragma once
// The categorical encoder: text tables to the numeric datasets the boosters train on. Categorical
// columns become one-hot indicators, subset indicators (partitions) or smoothed target means by their
// number of distinct values; ordinal columns their rank in byte order; other columns are parsed.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/core/artifacts/records.hpp"
#include "vantrel/core/data/dataset.hpp"

namespace vantrel::core {

using TextRows = std::vector<std::vector<std::string>>;
using TextColumns = std::vector<std::vector<std::string>>;

// All failures are ModelError (InvalidInput) with the first failed check.
TextColumns rows_to_categorical_columns(const TextRows& rows);
// The row count of rectangular, non-empty columns.
std::size_t check_categorical_columns(const TextColumns& columns);

std::pair<Dataset, CategoricalEncoder> fit_categorical_encoder(const TextColumns& columns, std::span<const double> targets,
                                                               const std::optional<FeatureSchema>& schema,
                                                               double smoothing,
                                                               std::optional<std::span<const double>> sample_weight,
                                                               std::size_t low_cardinality_threshold);
Dataset apply_categorical_encoder(const CategoricalEncoder& encoder, const TextColumns& columns);

std::pair<Dataset, CategoricalEncoder> categorical_fit_transform_impl(const TextRows& rows, std::span<const double> targets,
                                                                      const std::optional<FeatureSchema>& schema,
                                                                      double smoothing,
                                                                      std::optional<std::span<const double>> sample_weight,
                                                                      std::size_t low_cardinality_threshold);
Dataset categorical_transform_impl(const CategoricalEncoder& encoder, const TextRows& rows);

}  // namespace vantrel::core

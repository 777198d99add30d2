#include "vantrel/core/data/categorical.hpp"

#include <bit>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include "vantrel/core/error.hpp"
#include "vantrel/core/utilities.hpp"

namespace vantrel::core {

namespace {

using Column = std::vector<double>;

struct EncodedColumns {
  std::vector<Column> columns;
  std::vector<std::string> names;
  void add(std::string name, Column column) {
    names.push_back(std::move(name));
    columns.push_back(std::move(column));
  }
};

std::vector<std::string> sorted_categories(const std::vector<std::string>& column) {
  const std::set<std::string> distinct(column.begin(), column.end());
  return {distinct.begin(), distinct.end()};
}

Column parse_pass_through(const std::vector<std::string>& column, const std::string& name) {
  Column values = parse_numeric_feature_values(name, column);
  for (const double v : values) {
    if (!std::isfinite(v)) throw_invalid_input("feature '" + name + "' must contain finite numeric values");
  }
  return values;
}

void one_hot_columns(const std::vector<std::string>& column, const std::vector<std::string>& categories,
                     const std::string& name, EncodedColumns& out) {
  for (const auto& category : categories) {
    Column indicator(column.size());
    for (std::size_t i = 0; i < column.size(); ++i) indicator[i] = column[i] == category ? 1.0 : 0.0;
    out.add(name + "=" + category, std::move(indicator));
  }
}

std::string partition_name(const std::string& name, const std::vector<std::string>& subset) {
  std::string out = name + " in {";
  for (std::size_t i = 0; i < subset.size(); ++i) out += (i ? "|" : "") + subset[i];
  return out + "}";
}

void partition_columns(const std::vector<std::string>& column, const std::vector<std::vector<std::string>>& partitions,
                       const std::string& name, EncodedColumns& out) {
  for (const auto& subset : partitions) {
    const std::set<std::string> members(subset.begin(), subset.end());
    Column indicator(column.size());
    for (std::size_t i = 0; i < column.size(); ++i) indicator[i] = members.count(column[i]) ? 1.0 : 0.0;
    out.add(partition_name(name, subset), std::move(indicator));
  }
}

// Subsets of at most m/2 categories, by ascending bit mask; with an even m the subsets of exactly m/2
// categories are kept only when they hold category 0, so a subset and its complement never both appear.
std::vector<std::vector<std::string>> category_partitions(const std::vector<std::string>& categories) {
  const std::size_t m = categories.size();
  std::vector<std::vector<std::string>> out;
  for (std::uint32_t z = 1; z + 1 < (1u << m); ++z) {
    const auto bits = static_cast<std::size_t>(std::popcount(z));
    if (bits > m / 2) continue;
    if (m % 2 == 0 && bits == m / 2 && (z & 1u) == 0) continue;
    std::vector<std::string> subset;
    for (std::size_t k = 0; k < m; ++k) {
      if (z & (1u << k)) subset.push_back(categories[k]);
    }
    out.push_back(std::move(subset));
  }
  return out;
}

Column mapped_column(const std::vector<std::string>& column, const std::map<std::string, double>& mapping,
                     double unknown) {
  Column out(column.size());
  for (std::size_t i = 0; i < column.size(); ++i) {
    const auto it = mapping.find(column[i]);
    out[i] = it == mapping.end() ? unknown : it->second;
  }
  return out;
}

Dataset assemble_encoded_rows(const EncodedColumns& encoded, std::size_t n) {
  if (encoded.columns.empty()) throw_invalid_input("encoded categorical matrix must contain at least one column");
  for (const auto& c : encoded.columns) {
    if (c.size() != n) throw_invalid_input("encoded categorical columns must be rectangular");
  }
  std::vector<std::vector<double>> rows(n, std::vector<double>(encoded.columns.size()));
  for (std::size_t j = 0; j < encoded.columns.size(); ++j) {
    for (std::size_t i = 0; i < n; ++i) rows[i][j] = encoded.columns[j][i];
  }
  return dataset_from_rows(rows);
}

FeatureSchema categorical_feature_names_and_kinds(const std::optional<FeatureSchema>& schema, std::size_t f) {
  if (!schema) return numeric_feature_schema(f);
  validate_feature_schema(*schema);
  const std::size_t length = std::max(schema->names.size(), schema->kinds.size());
  if (length != f) {
    throw_invalid_input("feature schema length " + std::to_string(length) +
                        " does not match categorical feature count " + std::to_string(f));
  }
  return *schema;
}

}  // namespace

TextColumns rows_to_categorical_columns(const TextRows& rows) {
  if (rows.empty()) throw_invalid_input("categorical rows must not be empty");
  if (rows.front().empty()) throw_invalid_input("categorical rows must contain at least one feature");
  const std::size_t f = rows.front().size();
  for (const auto& row : rows) {
    if (row.size() != f) throw_invalid_input("categorical rows must be rectangular");
  }
  TextColumns columns(f, std::vector<std::string>(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t j = 0; j < f; ++j) columns[j][i] = rows[i][j];
  }
  return columns;
}

std::size_t check_categorical_columns(const TextColumns& columns) {
  if (columns.empty()) throw_invalid_input("categorical columns must not be empty");
  if (columns.front().empty()) throw_invalid_input("categorical columns must contain at least one row");
  const std::size_t n = columns.front().size();
  for (const auto& c : columns) {
    if (c.size() != n) throw_invalid_input("categorical columns must be rectangular");
  }
  return n;
}

std::pair<Dataset, CategoricalEncoder> fit_categorical_encoder(const TextColumns& columns, std::span<const double> targets,
                                                               const std::optional<FeatureSchema>& schema,
                                                               double smoothing,
                                                               std::optional<std::span<const double>> sample_weight,
                                                               std::size_t low_cardinality_threshold) {
  const std::size_t n = check_categorical_columns(columns);
  if (low_cardinality_threshold == 0) throw_invalid_input("low_cardinality_threshold must be positive");
  if (!std::isfinite(smoothing) || smoothing < 0.0) {
    throw_invalid_input("categorical smoothing must be finite and non-negative");
  }
  if (targets.size() != n) throw_invalid_input("target length must match categorical rows");
  for (const double y : targets) {
    if (!std::isfinite(y)) throw_invalid_input("categorical targets must be finite");
  }
  const std::vector<double> w = resolve_sample_weights(sample_weight, n);
  const std::size_t f = columns.size();
  const FeatureSchema names_kinds = categorical_feature_names_and_kinds(schema, f);

  double wy_total = 0.0;
  double w_total = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    wy_total += w[i] * targets[i];
    w_total += w[i];
  }
  const double prior = w_total > 0.0 ? wy_total / w_total : 0.0;

  EncodedColumns encoded;
  CategoricalEncoder encoder;
  for (std::size_t j = 0; j < f; ++j) {
    const std::string& name = names_kinds.names[j];
    const FeatureKind kind = names_kinds.kinds[j];
    const auto& column = columns[j];
    CategoricalColumnEncoder record;
    record.index = j;
    record.name = name;
    record.kind = kind;
    switch (kind.tag) {
      case FeatureKind::Tag::Categorical: {
        record.categories = sorted_categories(column);
        const std::size_t m = record.categories.size();
        if (m > low_cardinality_threshold) {
          record.strategy = CategoricalStrategy::TargetMean;
          std::map<std::string, std::pair<double, double>> sums;  // category -> (S_c, W_c)
          for (std::size_t i = 0; i < n; ++i) {
            auto& s = sums[column[i]];
            s.first += w[i] * targets[i];
            s.second += w[i];
          }
          for (const auto& [category, s] : sums) {
            const double denominator = s.second + smoothing;
            record.mapping[category] = denominator > 0.0 ? (smoothing * prior + s.first) / denominator : prior;
          }
          // Training rows leave themselves out of their own category's mean.
          Column values(n);
          for (std::size_t i = 0; i < n; ++i) {
            const auto& s = sums[column[i]];
            const double denominator = s.second - w[i] + smoothing;
            values[i] = denominator > 0.0 ? (smoothing * prior + s.first - w[i] * targets[i]) / denominator : prior;
          }
          encoded.add(name + "_target_mean", std::move(values));
          record.unknown_value = prior;
          record.smoothing = smoothing;
        } else if (m == 3 || m == 4) {
          record.strategy = CategoricalStrategy::Partition;
          record.partitions = category_partitions(record.categories);
          partition_columns(column, record.partitions, name, encoded);
        } else {
          record.strategy = CategoricalStrategy::OneHot;
          one_hot_columns(column, record.categories, name, encoded);
        }
        encoder.columns.push_back(std::move(record));
        break;
      }
      case FeatureKind::Tag::Ordinal: {
        record.strategy = CategoricalStrategy::Ordinal;
        record.categories = sorted_categories(column);
        for (std::size_t k = 0; k < record.categories.size(); ++k) record.mapping[record.categories[k]] = static_cast<double>(k);
        encoded.add(name, mapped_column(column, record.mapping, -1.0));
        record.unknown_value = -1.0;
        encoder.columns.push_back(std::move(record));
        break;
      }
      case FeatureKind::Tag::SparseSet:
        throw_invalid_input("categorical encoder cannot encode sparse-set feature '" + name + "'");
      default:
        encoded.add(name, parse_pass_through(column, name));
        break;
    }
  }
  Dataset dataset = assemble_encoded_rows(encoded, n);
  dataset = attach_feature_schema(std::move(dataset), feature_schema_from_names(encoded.names));
  encoder.artifact_type = "vantrel.categorical_encoder";
  encoder.artifact_version = 1;
  encoder.original_feature_count = f;
  encoder.encoded_feature_names = encoded.names;
  return {std::move(dataset), std::move(encoder)};
}

Dataset apply_categorical_encoder(const CategoricalEncoder& encoder, const TextColumns& columns) {
  const std::size_t n = check_categorical_columns(columns);
  if (columns.size() != encoder.original_feature_count) {
    throw_invalid_input("categorical encoder expected " + std::to_string(encoder.original_feature_count) +
                        " features but received " + std::to_string(columns.size()));
  }
  std::vector<const CategoricalColumnEncoder*> by_index(columns.size(), nullptr);
  for (const auto& record : encoder.columns) {
    if (record.index < by_index.size()) by_index[record.index] = &record;
  }
  EncodedColumns encoded;
  for (std::size_t j = 0; j < columns.size(); ++j) {
    const auto& column = columns[j];
    const CategoricalColumnEncoder* record = by_index[j];
    if (record == nullptr) {
      const std::size_t position = encoded.columns.size();
      const std::string name = position < encoder.encoded_feature_names.size() ? encoder.encoded_feature_names[position]
                                                                               : "feature_" + std::to_string(j);
      encoded.add(name, parse_pass_through(column, name));
      continue;
    }
    switch (record->strategy) {
      case CategoricalStrategy::OneHot:
        one_hot_columns(column, record->categories, record->name, encoded);
        break;
      case CategoricalStrategy::Partition:
        partition_columns(column, record->partitions, record->name, encoded);
        break;
      case CategoricalStrategy::Ordinal:
        encoded.add(record->name, mapped_column(column, record->mapping, -1.0));
        break;
      case CategoricalStrategy::TargetMean:
        encoded.add(record->name, mapped_column(column, record->mapping, record->unknown_value));
        break;
    }
  }
  Dataset dataset = assemble_encoded_rows(encoded, n);
  return attach_feature_schema(std::move(dataset), feature_schema_from_names(encoder.encoded_feature_names));
}

std::pair<Dataset, CategoricalEncoder> categorical_fit_transform_impl(const TextRows& rows, std::span<const double> targets,
                                                                      const std::optional<FeatureSchema>& schema,
                                                                      double smoothing,
                                                                      std::optional<std::span<const double>> sample_weight,
                                                                      std::size_t low_cardinality_threshold) {
  return fit_categorical_encoder(rows_to_categorical_columns(rows), targets, schema, smoothing, sample_weight,
                                 low_cardinality_threshold);
}

Dataset categorical_transform_impl(const CategoricalEncoder& encoder, const TextRows& rows) {
  return apply_categorical_encoder(encoder, rows_to_categorical_columns(rows));
}

}  // namespace vantrel::core

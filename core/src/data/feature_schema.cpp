#include "vantrel/core/data/feature_schema.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>

#include "vantrel/core/error.hpp"
#include "vantrel/core/utilities.hpp"

namespace vantrel::core {

void validate_feature_schema(const FeatureSchema& schema) {
  if (schema.names.size() != schema.kinds.size()) {
    throw_invalid_input("feature schema names length " + std::to_string(schema.names.size()) +
                        " does not match kinds length " + std::to_string(schema.kinds.size()));
  }
  if (schema.names.empty()) return;
  std::unordered_set<std::string_view> earlier;
  earlier.reserve(schema.names.size());
  for (std::size_t i = 0; i < schema.names.size(); ++i) {
    const std::string& name = schema.names[i];
    if (is_blank_text(name)) {
      throw_invalid_input("feature schema name at index " + std::to_string(i) + " must not be empty");
    }
    if (!earlier.insert(name).second) {
      throw_invalid_input("feature schema contains duplicate feature name '" + name + "'");
    }
  }
  for (std::size_t i = 0; i < schema.kinds.size(); ++i) {
    if (schema.kinds[i].tag == FeatureKind::Tag::Periodic && schema.kinds[i].period == 0) {
      throw_invalid_input("periodic feature '" + schema.names[i] + "' at index " + std::to_string(i) +
                          " must have a positive period");
    }
  }
}

void check_schema_against_dataset(const FeatureSchema& schema, std::size_t dense, std::size_t sparse) {
  if (schema.names.empty() && schema.kinds.empty()) return;
  std::size_t length = std::max(schema.names.size(), schema.kinds.size());
  if (length != dense + sparse) {
    throw_invalid_input("feature schema length " + std::to_string(length) + " does not match dataset feature count " +
                        std::to_string(dense + sparse) + " (" + std::to_string(dense) + " dense + " +
                        std::to_string(sparse) + " sparse-set)");
  }
  // An unvalidated schema may have fewer names than kinds; name such entries by position.
  auto name_at = [&](std::size_t i) { return i < schema.names.size() ? schema.names[i] : std::string(); };
  auto kind_at = [&](std::size_t i) { return i < schema.kinds.size() ? schema.kinds[i] : FeatureKind{}; };
  for (std::size_t i = 0; i < dense; ++i) {
    if (kind_at(i).tag == FeatureKind::Tag::SparseSet) {
      throw_invalid_input("feature schema entry '" + name_at(i) + "' at dense index " + std::to_string(i) +
                          " is sparse_set; sparse_set entries must correspond to sparse-set columns after the " +
                          std::to_string(dense) + " dense features");
    }
  }
  for (std::size_t j = 0; j < sparse; ++j) {
    if (kind_at(dense + j).tag != FeatureKind::Tag::SparseSet) {
      throw_invalid_input("feature schema entry '" + name_at(dense + j) + "' at sparse-set index " +
                          std::to_string(j) + " must be sparse_set");
    }
  }
}

std::vector<std::string> default_feature_names(std::size_t a, std::size_t b) {
  std::vector<std::string> names;
  if (b <= a) return names;
  names.reserve(b - a);
  for (std::size_t i = a; i < b; ++i) names.push_back("feature_" + std::to_string(i));
  return names;
}

FeatureSchema numeric_feature_schema(std::size_t n) {
  FeatureSchema schema;
  schema.names = default_feature_names(0, n);
  schema.kinds.assign(n, FeatureKind::numeric());
  return schema;
}

FeatureSchema feature_schema_from_names(std::vector<std::string> names) {
  FeatureSchema schema;
  schema.kinds.assign(names.size(), FeatureKind::numeric());
  schema.names = std::move(names);
  return schema;
}

}  // namespace vantrel::core

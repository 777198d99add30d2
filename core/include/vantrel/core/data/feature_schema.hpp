#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::core {

// The kind of one feature. Only `Periodic` carries data (its whole-number period).
struct FeatureKind {
  enum class Tag : std::uint8_t { Numeric, Spatial, Categorical, Ordinal, Periodic, SparseSet };

  Tag tag = Tag::Numeric;
  std::uint32_t period = 0;  // meaningful only for Periodic

  static FeatureKind numeric() { return {Tag::Numeric, 0}; }
  static FeatureKind spatial() { return {Tag::Spatial, 0}; }
  static FeatureKind categorical() { return {Tag::Categorical, 0}; }
  static FeatureKind ordinal() { return {Tag::Ordinal, 0}; }
  static FeatureKind periodic(std::uint32_t period) { return {Tag::Periodic, period}; }
  static FeatureKind sparse_set() { return {Tag::SparseSet, 0}; }

  bool is(Tag t) const { return tag == t; }
  friend bool operator==(const FeatureKind& a, const FeatureKind& b) {
    return a.tag == b.tag && (a.tag != Tag::Periodic || a.period == b.period);
  }
};

// Names and kinds of every feature: dense columns first, then one SparseSet entry per sparse-set
// column. Field order is the order of the JSON keys.
struct FeatureSchema {
  std::vector<std::string> names;
  std::vector<FeatureKind> kinds;

  friend bool operator==(const FeatureSchema&, const FeatureSchema&) = default;
};

// The schema's own rules; throws ModelError (InvalidInput) with the first failure.
void validate_feature_schema(const FeatureSchema& schema);

// The schema against a dataset of `dense` columns and `sparse` sparse-set columns.
void check_schema_against_dataset(const FeatureSchema& schema, std::size_t dense, std::size_t sparse);

// "feature_0" ... "feature_{n-1}", every kind Numeric.
FeatureSchema numeric_feature_schema(std::size_t n);

// The given names, every kind Numeric.
FeatureSchema feature_schema_from_names(std::vector<std::string> names);

// "feature_{a}" ... "feature_{b-1}"; empty when b <= a.
std::vector<std::string> default_feature_names(std::size_t a, std::size_t b);

}  // namespace vantrel::core

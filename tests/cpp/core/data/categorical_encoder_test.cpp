#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/core/data/categorical.hpp"

namespace vantrel::core {
namespace {

using testing::invalid_input_message;
using W = std::vector<double>;

FeatureSchema schema_of(std::vector<std::string> names, std::vector<FeatureKind> kinds) {
  return FeatureSchema{std::move(names), std::move(kinds)};
}

TextRows column_rows(const std::vector<std::string>& values) {
  TextRows rows;
  for (const auto& v : values) rows.push_back({v});
  return rows;
}

std::vector<double> dataset_row(const Dataset& d, std::size_t r) { return {d.row(r).begin(), d.row(r).end()}; }

TEST(CategoricalEncoder, StrategyByCardinality) {
  const auto schema = schema_of({"N"}, {FeatureKind::categorical()});
  struct Case {
    std::vector<std::string> values;
    CategoricalStrategy strategy;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {{"b", "a", "b"}, CategoricalStrategy::OneHot, {"N=a", "N=b"}},
      {{"x", "y", "z"}, CategoricalStrategy::Partition, {"N in {x}", "N in {y}", "N in {z}"}},
      {{"a", "b", "c", "d"},
       CategoricalStrategy::Partition,
       {"N in {a}", "N in {b}", "N in {a|b}", "N in {c}", "N in {a|c}", "N in {d}", "N in {a|d}"}},
      {{"9", "10", "9"}, CategoricalStrategy::OneHot, {"N=10", "N=9"}},  // byte order
  };
  for (const auto& c : cases) {
    const W y(c.values.size(), 0.0);
    const auto [data, encoder] = categorical_fit_transform_impl(column_rows(c.values), y, schema, 10.0, std::nullopt, 16);
    ASSERT_EQ(encoder.columns.size(), 1u);
    EXPECT_EQ(encoder.columns[0].strategy, c.strategy);
    EXPECT_EQ(encoder.encoded_feature_names, c.names);
    EXPECT_EQ(data.feature_schema()->names, c.names);
  }
  const auto [data, encoder] =
      categorical_fit_transform_impl(column_rows({"b", "a", "b"}), W{0, 0, 0}, schema, 10.0, std::nullopt, 16);
  EXPECT_EQ(dataset_row(data, 0), (W{0.0, 1.0}));
  EXPECT_EQ(dataset_row(data, 1), (W{1.0, 0.0}));
  EXPECT_EQ(encoder.artifact_type, "vantrel.categorical_encoder");
  EXPECT_EQ(encoder.original_feature_count, 1u);
}

TEST(CategoricalEncoder, TargetMeanLeavesTheRowOut) {
  std::vector<std::string> values;
  W y;
  for (int i = 0; i < 17; ++i) {
    values.push_back("c" + std::to_string(i));
    y.push_back(i);
  }
  const auto schema = schema_of({"N"}, {FeatureKind::categorical()});
  const auto [data, encoder] = categorical_fit_transform_impl(column_rows(values), y, schema, 10.0, std::nullopt, 16);
  const double prior = 8.0;  // mean of 0..16
  EXPECT_EQ(encoder.columns[0].strategy, CategoricalStrategy::TargetMean);
  EXPECT_EQ(encoder.encoded_feature_names, (std::vector<std::string>{"N_target_mean"}));
  EXPECT_DOUBLE_EQ(data.value(3, 0), prior);  // (10 p + 0) / (0 + 10)
  EXPECT_DOUBLE_EQ(encoder.columns[0].mapping.at("c3"), (10.0 * prior + 3.0) / 11.0);
  EXPECT_EQ(encoder.columns[0].unknown_value, prior);
  EXPECT_EQ(encoder.columns[0].smoothing, 10.0);
  // Smoothing 0: the leave-one-out denominator is 0 and the row gets the prior.
  const auto [zero, zero_encoder] = categorical_fit_transform_impl(column_rows(values), y, schema, 0.0, std::nullopt, 16);
  EXPECT_EQ(zero.value(5, 0), prior);
  // New rows get the full-data means; unseen values the prior.
  const Dataset applied = categorical_transform_impl(encoder, column_rows({"c3", "zzz"}));
  EXPECT_DOUBLE_EQ(applied.value(0, 0), (10.0 * prior + 3.0) / 11.0);
  EXPECT_EQ(applied.value(1, 0), prior);
}

TEST(CategoricalEncoder, UnseenCategoriesInTheTransform) {
  const auto schema = schema_of({"c", "o", "x"}, {FeatureKind::categorical(), FeatureKind::ordinal(), FeatureKind::numeric()});
  const TextRows rows{{"a", "low", "1.5"}, {"b", "high", "2"}, {"a", "mid", "-3"}};
  const auto [data, encoder] = categorical_fit_transform_impl(rows, W{1, 2, 3}, schema, 10.0, std::nullopt, 16);
  EXPECT_EQ(encoder.encoded_feature_names, (std::vector<std::string>{"c=a", "c=b", "o", "x"}));
  EXPECT_EQ(encoder.columns[1].categories, (std::vector<std::string>{"high", "low", "mid"}));
  EXPECT_EQ(dataset_row(data, 0), (W{1.0, 0.0, 1.0, 1.5}));
  EXPECT_EQ(dataset_row(data, 2), (W{1.0, 0.0, 2.0, -3.0}));
  EXPECT_EQ(encoder.columns[1].unknown_value, -1.0);
  // An unseen one-hot value is all zeros, an unseen ordinal value -1.
  const Dataset applied = categorical_transform_impl(encoder, {{"q", "extreme", "0"}});
  EXPECT_EQ(dataset_row(applied, 0), (W{0.0, 0.0, -1.0, 0.0}));
  EXPECT_EQ(applied.feature_schema()->names, encoder.encoded_feature_names);
  EXPECT_EQ(invalid_input_message([&] { categorical_transform_impl(encoder, {{"a", "low"}}); }),
            "categorical encoder expected 3 features but received 2");
  EXPECT_EQ(invalid_input_message([&] { categorical_transform_impl(encoder, {{"a", "low", "abc"}}); }),
            "feature 'x' must be numeric or marked categorical");
}

TEST(CategoricalEncoder, FitChecksInOrder) {
  const auto cat = schema_of({"N"}, {FeatureKind::categorical()});
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  const TextRows one{{"a"}};
  const std::vector<Case> cases = {
      {[] { categorical_fit_transform_impl({}, W{}, std::nullopt, 10.0, std::nullopt, 16); },
       "categorical rows must not be empty"},
      {[] { categorical_fit_transform_impl({{}}, W{1}, std::nullopt, 10.0, std::nullopt, 16); },
       "categorical rows must contain at least one feature"},
      {[] { categorical_fit_transform_impl({{"1"}, {"1", "2"}}, W{1, 2}, std::nullopt, 10.0, std::nullopt, 16); },
       "categorical rows must be rectangular"},
      {[&] { categorical_fit_transform_impl(one, W{1}, cat, 10.0, std::nullopt, 0); },
       "low_cardinality_threshold must be positive"},
      {[&] { categorical_fit_transform_impl(one, W{1}, cat, -1.0, std::nullopt, 16); },
       "categorical smoothing must be finite and non-negative"},
      {[&] { categorical_fit_transform_impl(one, W{1, 2}, cat, 10.0, std::nullopt, 16); },
       "target length must match categorical rows"},
      {[&] { categorical_fit_transform_impl(one, W{std::nan("")}, cat, 10.0, std::nullopt, 16); },
       "categorical targets must be finite"},
      {[&] { categorical_fit_transform_impl(one, W{1}, cat, 10.0, W{-1.0}, 16); },
       "sample weights must be finite and non-negative"},
      {[&] { categorical_fit_transform_impl({{"a", "b"}}, W{1}, cat, 10.0, std::nullopt, 16); },
       "feature schema length 1 does not match categorical feature count 2"},
      {[] { categorical_fit_transform_impl({{"abc"}}, W{1}, std::nullopt, 10.0, std::nullopt, 16); },
       "feature 'feature_0' must be numeric or marked categorical"},
      {[] { categorical_fit_transform_impl({{"inf"}}, W{1}, std::nullopt, 10.0, std::nullopt, 16); },
       "feature 'feature_0' must contain finite numeric values"},
      {[&] {
         categorical_fit_transform_impl(one, W{1}, schema_of({"s"}, {FeatureKind::sparse_set()}), 10.0, std::nullopt, 16);
       },
       "categorical encoder cannot encode sparse-set feature 's'"},
  };
  for (const auto& c : cases) EXPECT_EQ(invalid_input_message(c.call), c.message);
}

}  // namespace
}  // namespace vantrel::core

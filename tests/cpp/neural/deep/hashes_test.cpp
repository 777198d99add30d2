#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/neural/deep/hashes.hpp"

namespace vantrel::neural {
namespace {

TEST(DeepHashesTest, SchemaHashTexts) {
  const std::vector<std::pair<std::pair<std::string, std::uint64_t>, std::string>> cases{
      {{"binary", 4}, "binary:4:9104381330025265336"},
      {{"event", 7}, "event:7:11052181705626751701"},
      {{"service_residual", 3}, "service_residual:3:15904962734898866119"},
      {{"temporal_entity", 3}, "temporal_entity:3:5564534102605005053"},
      {{"", 0}, ":0:1469598103934665603"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(schema_hash_text(input.first, input.second), expected);
}

TEST(DeepHashesTest, TextHashStartsFromItsOwnBasisAndMixesInDistinctBytes) {
  EXPECT_EQ(text_hash64(""), 1469598103934665603ULL);
  // One byte: one FNV-1a round, then xor 1 for the one distinct byte.
  EXPECT_EQ(text_hash64("a"), ((1469598103934665603ULL ^ 'a') * 1099511628211ULL) ^ 1ULL);
  // "aa" has one distinct byte, "ab" two.
  const std::uint64_t round_a = (1469598103934665603ULL ^ 'a') * 1099511628211ULL;
  EXPECT_EQ(text_hash64("aa"), ((round_a ^ 'a') * 1099511628211ULL) ^ 1ULL);
  EXPECT_EQ(text_hash64("ab"), ((round_a ^ 'b') * 1099511628211ULL) ^ 2ULL);
  EXPECT_DOUBLE_EQ(unit_hash(""), 1469598103934665603.0 / 18446744073709551616.0);
  EXPECT_NEAR(unit_hash(""), 0.0797, 1e-4);
}

}  // namespace
}  // namespace vantrel::neural

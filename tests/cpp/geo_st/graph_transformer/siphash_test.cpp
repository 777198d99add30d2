#include <vector>

#include <gtest/gtest.h>

#include "graph_transformer/gt_fixtures.hpp"
#include "vantrel/geo_st/graph_transformer/siphash.hpp"

namespace vantrel::geo_st {
namespace {

TEST(SipHash13, MatchesTheAlgorithmWrittenOutForEveryLengthAndSplit) {
  testing::Noise noise(5);
  std::vector<std::uint8_t> bytes;
  for (std::size_t length = 0; length <= 33; ++length) {
    const std::uint64_t expected = testing::reference_siphash13(bytes);
    EXPECT_EQ(siphash13(bytes), expected) << length;
    // Fed in two pieces at every split point: the same hash.
    for (std::size_t split = 0; split <= length; ++split) {
      SipHasher13 hasher;
      hasher.write(std::span<const std::uint8_t>(bytes).first(split));
      hasher.write(std::span<const std::uint8_t>(bytes).subspan(split));
      EXPECT_EQ(hasher.finish(), expected);
    }
    bytes.push_back(static_cast<std::uint8_t>((noise.next() + 1.0) * 127.5));
  }
  SipHasher13 words;
  words.write_u64_le(0x0807060504030201ULL);
  EXPECT_EQ(words.finish(), testing::reference_siphash13({1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(siphash13(std::string_view("abc")), testing::reference_siphash13({'a', 'b', 'c'}));
  // Distinct keys give distinct hashes.
  SipHasher13 keyed(1, 2);
  keyed.write(std::string_view("abc"));
  EXPECT_NE(keyed.finish(), siphash13(std::string_view("abc")));
}

}  // namespace
}  // namespace vantrel::geo_st

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "market_test_support.hpp"
#include "vantrel/geo_st/market/expert_inputs.hpp"

namespace vantrel::geo_st {
namespace {

using testing::error_of;

TEST(ExpertInputs, PriorsKeepEveryRecordInOrder) {
  const auto priors = parse_expert_priors_json(
      " [ {\"version\":\"v1\",\"source_lane_id\":\"a\",\"target_lane_id\":\"b\",\"allowed\":false,\"weight\":0,"
      "\"note\":\"why\"},\n[\"v2\",\"b\",\"a\",true,2.5],[\"v2\",\"b\",\"a\",true,2.5]]\t");
  ASSERT_EQ(priors.size(), 3u);
  EXPECT_EQ(priors[0], (ExpertRelationshipPrior{"v1", "a", "b", false, 0.0}));
  EXPECT_EQ(priors[1], (ExpertRelationshipPrior{"v2", "b", "a", true, 2.5}));
  EXPECT_EQ(priors[2], priors[1]);
  EXPECT_TRUE(parse_expert_priors_json("[]").empty());
}

TEST(ExpertInputs, LabelsKeepEveryRecordInOrder) {
  const auto labels = parse_expert_labels_json(
      R"([{"lane_id":"a","timestamp":-3,"shift":"local_or_mix","version":"x"},["a",-3,{"market":null},"x"]])");
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0], (ExpertEventLabel{"a", -3, ExpertShiftKind::LocalOrMix, "x"}));
  EXPECT_EQ(labels[1], (ExpertEventLabel{"a", -3, ExpertShiftKind::Market, "x"}));
  EXPECT_TRUE(parse_expert_labels_json(" [ ] ").empty());
}

TEST(ExpertInputs, RefusalsCarryTheReadersMessageAndPosition) {
  struct Case {
    std::string text;
    std::string priors;
    std::string labels;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1", "EOF while parsing a value at line 2 column 1"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0",
       "invalid type: map, expected a sequence at line 1 column 0"},
      {"[] []", "trailing characters at line 1 column 4", "trailing characters at line 1 column 4"},
      {"[]x", "trailing characters at line 1 column 3", "trailing characters at line 1 column 3"},
      {R"([{"version":"v","source_lane_id":"a","target_lane_id":"b","weight":1}])",
       "missing field `allowed` at line 1 column 69", "missing field `lane_id` at line 1 column 69"},
      {R"([{"version":"v","source_lane_id":"a","target_lane_id":"b","allowed":1,"weight":1}])",
       "invalid type: integer `1`, expected a boolean at line 1 column 69",
       "missing field `lane_id` at line 1 column 81"},
      {R"([["v","a","b",true]])",
       "invalid length 4, expected struct ExpertRelationshipPrior with 5 elements at line 1 column 19",
       "invalid type: string \"a\", expected i64 at line 1 column 9"},
      {R"([{"lane_id":"a","timestamp":1,"shift":"big","version":"v"}])",
       "missing field `source_lane_id` at line 1 column 58",
       "unknown variant `big`, expected one of `market`, `local_or_mix`, `no_shift` at line 1 column 43"},
      {R"([{"version":"v","version":"w"}])", "duplicate field `version` at line 1 column 25",
       "duplicate field `version` at line 1 column 25"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { parse_expert_priors_json(c.text); }), c.priors) << c.text;
    EXPECT_EQ(error_of([&] { parse_expert_labels_json(c.text); }), c.labels) << c.text;
  }
}

}  // namespace
}  // namespace vantrel::geo_st

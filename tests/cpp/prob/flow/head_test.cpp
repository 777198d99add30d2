#include "test_support.hpp"
#include "vantrel/accel/backend.hpp"
#include "vantrel/prob/flow/fit.hpp"
#include "vantrel/prob/flow/head.hpp"

namespace vantrel::prob {
namespace {

using namespace testing;

::testing::AssertionResult starts_with(const std::string& text, const std::string& prefix) {
  if (text.starts_with(prefix)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << text << "\" does not start with \"" << prefix << "\"";
}

const std::string cpu_json = [] {
  std::string names;
  for (const std::string& name : accel::list_available_backends()) names += (names.empty() ? "\"" : ",\"") + name + "\"";
  return R"({"requested":"cpu","selected":"cpu","available":[)" + names + "]}";
}();

// The text a fit on the CPU writes for a small head.
std::string fitted_text() {
  return fit_conditional_flow_json(Table{{0.0, 1.0}, {1.0, 0.5}, {2.0, 2.0}, {3.0, 1.5}}, Values{0.5, -1.0, 2.0, 0.25},
                                   Values{0.1, 0.5, 0.9}, 8, "cpu");
}

TEST(FlowArtifact, WritesFieldsInOrderAndReadsBackEqual) {
  const std::string text = fitted_text();
  EXPECT_TRUE(starts_with(text, R"({"quantiles":[0.1,0.5,0.9],"sample_count":8,"location_weights":[)"));
  EXPECT_TRUE(text.ends_with(R"("metadata":{"architecture":"conditional_residual_sampler","backend_requested":"cpu",)"
                             R"("backend_selected":"cpu","invertible_flow":"false","quantiles":"[0.1,0.5,0.9]",)"
                             R"("sample_count":"8"},"backend":)" + cpu_json + "}"))
      << text;
  const ConditionalFlowDistributionHead head = read_conditional_flow_head(text);
  EXPECT_EQ(write_conditional_flow_head(head), text);
  EXPECT_EQ(head.backend, cpu_backend_selection());
}

TEST(FlowArtifact, ObjectAndArrayForms) {
  const std::string fields = R"("quantiles":[2.0],"sample_count":3,"location_weights":[],"scale_weights":[1.0],)"
                             R"("residual_scale":-1.5,"metadata":{"b":"x","a":"y"})";
  // No backend: the CPU's. Unknown keys are skipped whatever they hold; levels are not checked.
  const ConditionalFlowDistributionHead head =
      read_conditional_flow_head(R"({"extra":{"deep":[1,{"x":null}]},)" + fields + "}");
  EXPECT_EQ(head.quantiles, (Values{2.0}));
  EXPECT_EQ(head.sample_count, 3u);
  EXPECT_TRUE(head.location_weights.empty());
  EXPECT_EQ(head.residual_scale, -1.5);
  EXPECT_EQ(head.metadata, (std::map<std::string, std::string>{{"a", "y"}, {"b", "x"}}));
  EXPECT_EQ(head.backend, cpu_backend_selection());

  const ConditionalFlowDistributionHead six = read_conditional_flow_head(R"([[0.5],1,[0.0],[0.0],1.0,{}])");
  EXPECT_EQ(six.backend, cpu_backend_selection());
  const ConditionalFlowDistributionHead seven =
      read_conditional_flow_head(R"([[0.5],1,[0.0],[0.0],1.0,{},)" + cpu_json + "]");
  EXPECT_EQ(seven, six);
}

TEST(FlowArtifact, RefusesCorruptedText) {
  const std::string text = fitted_text();
  const std::string no_metadata = R"({"quantiles":[0.5],"sample_count":1,"location_weights":[0.0],)"
                                  R"("scale_weights":[0.0],"residual_scale":1.0})";
  expect_messages({
      {"missing field", [&] { read_conditional_flow_head(no_metadata); },
       "missing field `metadata` at line 1 column " + std::to_string(no_metadata.size())},
      {"first missing field in field order", [&] { read_conditional_flow_head(R"({"metadata":{}})"); },
       "missing field `quantiles` at line 1 column 15"},
      {"duplicate", [&] { read_conditional_flow_head(R"({"sample_count":1,"sample_count":2})"); },
       "duplicate field `sample_count` at line 1 column 32"},
      {"five values", [&] { read_conditional_flow_head(R"([[0.5],1,[0.0],[0.0],1.0])"); },
       "invalid length 5, expected struct ConditionalFlowDistributionHead with 7 elements at line 1 column 25"},
      {"not a record", [&] { read_conditional_flow_head("12"); },
       "invalid type: integer `12`, expected struct ConditionalFlowDistributionHead at line 1 column 2"},
  });
  // Every field refuses null, the backend included, and a cut text is no head.
  for (const std::string field : {"quantiles", "sample_count", "residual_scale", "metadata", "backend"}) {
    const std::string key = "\"" + field + "\":";
    std::string nulled = text;
    const std::size_t at = nulled.find(key) + key.size();
    std::size_t end = at;
    int depth = 0;
    for (; end < nulled.size(); ++end) {
      const char c = nulled[end];
      if (c == '[' || c == '{') ++depth;
      if (c == ']' || c == '}') {
        if (depth == 0) break;
        --depth;
      }
      if (c == ',' && depth == 0) break;
    }
    nulled.replace(at, end - at, "null");
    EXPECT_TRUE(starts_with(error_of([&] { read_conditional_flow_head(nulled); }), "invalid type: null")) << field;
  }
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, text.size() / 2, text.size() - 1}) {
    EXPECT_NE(error_of([&] { read_conditional_flow_head(text.substr(0, cut)); }), "<no error>") << cut;
  }
  EXPECT_TRUE(starts_with(error_of([&] { read_conditional_flow_head(text + "x"); }), "trailing characters"));
  const std::string eight = R"([[0.5],1,[0.0],[0.0],1.0,{},)" + cpu_json + ",1]";
  EXPECT_TRUE(starts_with(error_of([&] { read_conditional_flow_head(eight); }), "trailing characters"));
  EXPECT_TRUE(starts_with(error_of([&] { read_conditional_flow_head(R"({"sample_count":-1})"); }), "invalid value"));
  EXPECT_TRUE(starts_with(error_of([&] { read_conditional_flow_head(R"({"quantiles":["0.5"]})"); }), "invalid type"));
}

TEST(FlowArtifact, AStoredBackendThisMachineLacksRunsOnTheCpu) {
  const std::string fields = R"("quantiles":[0.5],"sample_count":1,"location_weights":[0.0],"scale_weights":[0.0],)"
                             R"("residual_scale":1.0,"metadata":{})";
  const ConditionalFlowDistributionHead cuda = read_conditional_flow_head(
      "{" + fields + R"(,"backend":{"requested":"cuda","selected":"cuda","available":["cpu","cuda"]}})");
  EXPECT_EQ(cuda.backend.requested, "cuda");
  EXPECT_EQ(cuda.backend.selected, "cpu");
  EXPECT_EQ(cuda.backend.available, accel::list_available_backends());
  // A backend that exists here is kept as stored.
  const ConditionalFlowDistributionHead kept = read_conditional_flow_head(
      "{" + fields + R"(,"backend":{"requested":"auto","selected":"cpu","available":["cpu","metal"]}})");
  EXPECT_EQ(kept.backend, (accel::BackendSelection{"auto", "cpu", {"cpu", "metal"}}));
}

}  // namespace
}  // namespace vantrel::prob

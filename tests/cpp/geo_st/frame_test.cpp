#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_panels.hpp"
#include "vantrel/geo_st/error.hpp"
#include "vantrel/geo_st/frame.hpp"

namespace vantrel::geo_st {
namespace {

using testing::frame_of;
using testing::graph_of;

// Two nodes, three rows, horizon 1, the edge 0 -> 1, and every optional part present and valid.
GraphTemporalFrame full_frame() {
  GraphTemporalFrame frame = frame_of({{1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0}}, graph_of(2, {{0, 1, 1.0}}), 1);
  frame.covariates = std::vector<std::vector<std::vector<double>>>(3, {{0.5, 1.5}, {2.5, 3.5}});
  frame.owner_mask = std::vector<bool>{true, false};
  frame.target_mask = std::vector<std::vector<bool>>(3, {true, true});
  frame.imputed_mask = std::vector<std::vector<bool>>(3, {false, true});
  frame.target_weights = std::vector<std::vector<double>>(3, {1.0, 0.5});
  frame.covariate_roles = std::vector<std::string>{"speed", "flow"};
  return frame;
}

std::string refusal(const GraphTemporalFrame& frame) {
  try {
    validate_graph_temporal_frame(frame);
  } catch (const GeoStError& error) {
    EXPECT_EQ(error.kind(), GeoStErrorKind::InvalidFrame);
    return error.message();
  }
  return "";
}

TEST(GraphTemporalFrameValidation, RefusalsInTheirOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::function<void(GraphTemporalFrame&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"valid", [](GraphTemporalFrame&) {}, ""},
      {"no nodes, empty target", [](GraphTemporalFrame& f) { f.node_ids.clear(); f.target.clear(); },
       "node ids cannot be empty"},
      {"owner mask all clear, target malformed",
       [](GraphTemporalFrame& f) { f.owner_mask = std::vector<bool>{false, false}; f.target.pop_back(); },
       "owner mask must match node ids and select at least one owner"},
      {"owner mask too short", [](GraphTemporalFrame& f) { f.owner_mask = std::vector<bool>{true}; },
       "owner mask must match node ids and select at least one owner"},
      {"target shorter than timestamps", [](GraphTemporalFrame& f) { f.target.pop_back(); },
       "timestamps and target must have the same length"},
      {"horizon zero", [](GraphTemporalFrame& f) { f.horizon = 0; }, "target length must exceed a positive horizon"},
      {"horizon equal to rows", [](GraphTemporalFrame& f) { f.horizon = 3; }, "target length must exceed a positive horizon"},
      {"target mask row short", [](GraphTemporalFrame& f) { (*f.target_mask)[2].pop_back(); },
       "target mask must have shape [time, node]"},
      {"imputed mask rows missing", [](GraphTemporalFrame& f) { f.imputed_mask->pop_back(); },
       "imputed mask must have shape [time, node]"},
      {"weight below zero", [](GraphTemporalFrame& f) { (*f.target_weights)[1][0] = -1e-300; },
       "target weights must be finite, non-negative, and have shape [time, node]"},
      {"weight negative zero", [](GraphTemporalFrame& f) { (*f.target_weights)[1][0] = -0.0; }, ""},
      {"weight infinite", [](GraphTemporalFrame& f) { (*f.target_weights)[0][1] = INFINITY; },
       "target weights must be finite, non-negative, and have shape [time, node]"},
      {"active NaN", [nan](GraphTemporalFrame& f) { f.target[1][1] = nan; },
       "active target values must be finite with shape [time, node]"},
      {"masked NaN", [nan](GraphTemporalFrame& f) { f.target[1][1] = nan; (*f.target_mask)[1][1] = false; }, ""},
      {"target row short", [](GraphTemporalFrame& f) { f.target[2].pop_back(); },
       "active target values must be finite with shape [time, node]"},
      {"edge index equal to N", [](GraphTemporalFrame& f) { f.adjacency.indices[0] = 2; },
       "CSR edge index exceeds node count"},
      {"roles without covariates", [](GraphTemporalFrame& f) { f.covariates.reset(); },
       "covariate roles require covariates"},
      {"covariates missing a time", [](GraphTemporalFrame& f) { f.covariates->pop_back(); },
       "covariates must have shape [time, node, feature]"},
      {"first covariate vector empty", [](GraphTemporalFrame& f) { (*f.covariates)[0][0].clear(); },
       "covariates must have a non-empty, finite, consistent feature axis"},
      {"covariate not finite", [nan](GraphTemporalFrame& f) { (*f.covariates)[2][1][1] = nan; },
       "covariates must have a non-empty, finite, consistent feature axis"},
      {"roles one short", [](GraphTemporalFrame& f) { f.covariate_roles->pop_back(); },
       "covariate roles must name every covariate channel"},
      {"role of Unicode blanks", [](GraphTemporalFrame& f) { (*f.covariate_roles)[1] = " \u00a0\u3000\t"; },
       "covariate roles must name every covariate channel"},
      {"role with a letter inside blanks", [](GraphTemporalFrame& f) { (*f.covariate_roles)[1] = "\u2003x "; }, ""},
  };
  for (const Case& c : cases) {
    GraphTemporalFrame frame = full_frame();
    c.change(frame);
    EXPECT_EQ(refusal(frame), c.message) << c.name;
  }
}

TEST(GraphTemporalFrameValidation, BuilderChecksAndKeepsItsParts) {
  GraphTemporalFrame frame = graph_temporal_frame_from_buffers(
      {"a"}, {10, 20}, {{1.0}, {2.0}}, std::nullopt, CsrAdjacency{{0, 0}, {}, {}}, 1, "H", std::nullopt,
      std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(frame.node_ids, std::vector<std::string>{"a"});
  EXPECT_EQ(frame.frequency, "H");
  try {
    graph_temporal_frame_from_buffers({"a"}, {10, 20}, {{1.0}, {2.0}}, std::nullopt, CsrAdjacency{{0, 0}, {}, {}}, 2,
                                      "H", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    FAIL() << "horizon equal to the row count was accepted";
  } catch (const GeoStError& error) {
    EXPECT_STREQ(error.what(), "invalid graph temporal frame: target length must exceed a positive horizon");
  }
}

}  // namespace
}  // namespace vantrel::geo_st

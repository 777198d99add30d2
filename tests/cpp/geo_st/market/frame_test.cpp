#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "market_test_support.hpp"
#include "vantrel/geo_st/market/frame.hpp"

namespace vantrel::geo_st {
namespace {

using testing::error_of;
using testing::frame_error;
using testing::inf;
using testing::nan;
using testing::small_frame;

const std::string kRequires = "market frame requires lanes and more rows than a positive horizon";
const std::string kNames = "market frame requires two distinct nonempty target names";
const std::string kDims = "market frame dimensions do not agree";
const std::string kOrder = "market timestamps must be strictly increasing";
const std::string kStep = "market timestamps must advance by exactly one unit per step";
const std::string kCalendar = "calendar features must be finite and rectangular";
const std::string kTargets =
    "primary observations must be positive or NaN and secondary target nonnegative with shape [time, lane]";
const std::string kCoordinates = "lane coordinates must be finite";
const std::string kMixShape = "mix must have shape [time, lane, feature]";
const std::string kMixFeatures = "mix features must be nonempty, finite, and rectangular";
const std::string kPriors = "expert priors must reference known lanes with a nonnegative finite weight and version";
const std::string kLabels = "expert labels must reference a known lane, observed timestamp, and version";

struct FrameCase {
  std::string name;
  std::function<void(MarketPanelFrame&)> edit;
  std::string message;  // empty: the frame passes
};

ExpertRelationshipPrior prior(std::string source, std::string target, double weight, std::string version = "v1") {
  return {std::move(version), std::move(source), std::move(target), true, weight};
}
ExpertEventLabel label(std::string lane, std::int64_t timestamp, std::string version = "v1") {
  return {std::move(lane), timestamp, ExpertShiftKind::Market, std::move(version)};
}
std::vector<std::vector<std::vector<double>>> mix_of(std::size_t rows, std::size_t lanes, std::size_t width) {
  return std::vector<std::vector<std::vector<double>>>(
      rows, std::vector<std::vector<double>>(lanes, std::vector<double>(width, 0.5)));
}

// The rules in the order they are checked; each case breaks one (or, where named, two).
const std::vector<FrameCase>& cases() {
  static const std::vector<FrameCase> all = {
      {"valid", [](MarketPanelFrame&) {}, ""},
      {"no lanes",
       [](MarketPanelFrame& f) {
         f = small_frame(0, 4);
       },
       kRequires},
      {"horizon 0", [](MarketPanelFrame& f) { f.horizon = 0; }, kRequires},
      {"horizon T - 1 passes", [](MarketPanelFrame& f) { f.horizon = 3; }, ""},
      {"horizon T", [](MarketPanelFrame& f) { f.horizon = 4; }, kRequires},
      {"one row", [](MarketPanelFrame& f) { f = small_frame(2, 1); }, kRequires},
      {"one target name", [](MarketPanelFrame& f) { f.target_names = {"rate"}; }, kNames},
      {"three target names", [](MarketPanelFrame& f) { f.target_names = {"a", "b", "c"}; }, kNames},
      {"empty target name", [](MarketPanelFrame& f) { f.target_names = {"rate", ""}; }, kNames},
      {"equal target names", [](MarketPanelFrame& f) { f.target_names = {"rate", "rate"}; }, kNames},
      {"primary rows", [](MarketPanelFrame& f) { f.primary.pop_back(); }, kDims},
      {"secondary rows", [](MarketPanelFrame& f) { f.secondary.push_back(f.secondary.back()); }, kDims},
      {"calendar rows", [](MarketPanelFrame& f) { f.calendar.pop_back(); }, kDims},
      {"origin ids", [](MarketPanelFrame& f) { f.origin_ids.pop_back(); }, kDims},
      {"destination ids", [](MarketPanelFrame& f) { f.destination_ids.push_back("x"); }, kDims},
      {"hierarchy groups", [](MarketPanelFrame& f) { f.hierarchy_groups.pop_back(); }, kDims},
      {"coordinates", [](MarketPanelFrame& f) { f.coordinates.pop_back(); }, kDims},
      {"dimensions before order",
       [](MarketPanelFrame& f) {
         f.origin_ids.pop_back();
         f.timestamps = {3, 2, 1, 0};
       },
       kDims},
      {"duplicate lane id",
       [](MarketPanelFrame& f) {
         f = small_frame(4, 4);
         f.lane_ids = {"a", "b", "b", "a"};
       },
       "lane id 'b' appears more than once"},
      {"duplicate id before order",
       [](MarketPanelFrame& f) {
         f.lane_ids = {"a", "a"};
         f.timestamps = {0, 0, 1, 2};
       },
       "lane id 'a' appears more than once"},
      {"equal adjacent timestamps", [](MarketPanelFrame& f) { f.timestamps = {0, 1, 1, 2}; }, kOrder},
      {"decreasing timestamps", [](MarketPanelFrame& f) { f.timestamps = {0, 2, 1, 3}; }, kOrder},
      {"order before step", [](MarketPanelFrame& f) { f.timestamps = {0, 5, 4, 6}; }, kOrder},
      {"a gap of two", [](MarketPanelFrame& f) { f.timestamps = {0, 1, 3, 4}; }, kStep},
      {"seconds", [](MarketPanelFrame& f) { f.timestamps = {0, 86400, 172800, 259200}; }, kStep},
      {"extreme spread", [](MarketPanelFrame& f) { f.timestamps = {INT64_MIN, 0, 1, INT64_MAX}; }, kStep},
      {"negative unit steps pass", [](MarketPanelFrame& f) { f.timestamps = {-2, -1, 0, 1}; }, ""},
      {"axis ending at the largest timestamp passes",
       [](MarketPanelFrame& f) { f.timestamps = {INT64_MAX - 3, INT64_MAX - 2, INT64_MAX - 1, INT64_MAX}; }, ""},
      {"calendar width 0 passes", [](MarketPanelFrame& f) { f.calendar.assign(4, {}); }, ""},
      {"calendar width 2 passes", [](MarketPanelFrame& f) { f.calendar.assign(4, {1.0, -2.0}); }, ""},
      {"ragged calendar", [](MarketPanelFrame& f) { f.calendar = {{1.0}, {1.0}, {}, {1.0}}; }, kCalendar},
      {"NaN calendar", [](MarketPanelFrame& f) { f.calendar.assign(4, {nan}); }, kCalendar},
      {"infinite calendar", [](MarketPanelFrame& f) { f.calendar.assign(4, {-inf}); }, kCalendar},
      {"calendar before targets",
       [](MarketPanelFrame& f) {
         f.calendar.assign(4, {nan});
         f.primary[0][0] = 0.0;
       },
       kCalendar},
      {"primary 0.0", [](MarketPanelFrame& f) { f.primary[2][1] = 0.0; }, kTargets},
      {"primary -0.0", [](MarketPanelFrame& f) { f.primary[2][1] = -0.0; }, kTargets},
      {"primary negative", [](MarketPanelFrame& f) { f.primary[0][0] = -1.0; }, kTargets},
      {"primary infinite", [](MarketPanelFrame& f) { f.primary[3][0] = inf; }, kTargets},
      {"primary NaN passes", [](MarketPanelFrame& f) { f.primary[2][1] = nan; }, ""},
      {"secondary 0.0 passes", [](MarketPanelFrame& f) { f.secondary[1][0] = 0.0; }, ""},
      {"secondary -0.0 passes", [](MarketPanelFrame& f) { f.secondary[1][0] = -0.0; }, ""},
      {"secondary NaN", [](MarketPanelFrame& f) { f.secondary[1][0] = nan; }, kTargets},
      {"secondary negative", [](MarketPanelFrame& f) { f.secondary[1][0] = -1e-300; }, kTargets},
      {"secondary infinite", [](MarketPanelFrame& f) { f.secondary[1][0] = inf; }, kTargets},
      {"short primary row", [](MarketPanelFrame& f) { f.primary[1].pop_back(); }, kTargets},
      {"long secondary row", [](MarketPanelFrame& f) { f.secondary[3].push_back(1.0); }, kTargets},
      {"unobserved lane with a group passes",
       [](MarketPanelFrame& f) {
         for (auto& row : f.primary) row[1] = nan;
       },
       ""},
      {"unobserved lane without a group",
       [](MarketPanelFrame& f) {
         for (auto& row : f.primary) row[1] = nan;
         f.hierarchy_groups[1].clear();
       },
       "lane 'lane1' has no observed primary values and no hierarchy group for partial pooling"},
      {"observed lane without a group passes", [](MarketPanelFrame& f) { f.hierarchy_groups[0].clear(); }, ""},
      {"targets before pooling",
       [](MarketPanelFrame& f) {
         for (auto& row : f.primary) row[1] = nan;
         f.hierarchy_groups[1].clear();
         f.secondary[3][0] = -1.0;
       },
       kTargets},
      {"NaN coordinate", [](MarketPanelFrame& f) { f.coordinates[1].destination_y = nan; }, kCoordinates},
      {"infinite coordinate", [](MarketPanelFrame& f) { f.coordinates[0].origin_x = -inf; }, kCoordinates},
      {"mix passes", [](MarketPanelFrame& f) { f.mix = mix_of(4, 2, 3); }, ""},
      {"mix with T - 1 slices", [](MarketPanelFrame& f) { f.mix = mix_of(3, 2, 1); }, kMixShape},
      {"mix slice of another lane count", [](MarketPanelFrame& f) { f.mix = mix_of(4, 3, 1); }, kMixShape},
      {"mix with an empty first entry", [](MarketPanelFrame& f) { f.mix = mix_of(4, 2, 0); }, kMixFeatures},
      {"ragged mix",
       [](MarketPanelFrame& f) {
         f.mix = mix_of(4, 2, 2);
         (*f.mix)[3][1].pop_back();
       },
       kMixFeatures},
      {"NaN mix",
       [](MarketPanelFrame& f) {
         f.mix = mix_of(4, 2, 2);
         (*f.mix)[2][0][1] = nan;
       },
       kMixFeatures},
      {"mix shape before features",
       [](MarketPanelFrame& f) {
         f.mix = mix_of(4, 2, 0);
         (*f.mix)[3].pop_back();
       },
       kMixShape},
      {"prior passes", [](MarketPanelFrame& f) { f.expert_priors = {prior("lane0", "lane1", 2.0)}; }, ""},
      {"prior weight -0.0 passes", [](MarketPanelFrame& f) { f.expert_priors = {prior("lane0", "lane1", -0.0)}; }, ""},
      {"repeated prior passes",
       [](MarketPanelFrame& f) { f.expert_priors = {prior("lane0", "lane1", 0.0), prior("lane0", "lane1", 0.0)}; },
       ""},
      {"prior of unknown source", [](MarketPanelFrame& f) { f.expert_priors = {prior("lane9", "lane1", 1.0)}; },
       kPriors},
      {"prior of unknown target", [](MarketPanelFrame& f) { f.expert_priors = {prior("lane0", "Lane1", 1.0)}; },
       kPriors},
      {"prior weight negative", [](MarketPanelFrame& f) { f.expert_priors = {prior("lane0", "lane1", -0.5)}; },
       kPriors},
      {"prior weight NaN", [](MarketPanelFrame& f) { f.expert_priors = {prior("lane0", "lane1", nan)}; }, kPriors},
      {"prior weight infinite", [](MarketPanelFrame& f) { f.expert_priors = {prior("lane0", "lane1", inf)}; },
       kPriors},
      {"prior without version", [](MarketPanelFrame& f) { f.expert_priors = {prior("lane0", "lane1", 1.0, "")}; },
       kPriors},
      {"label passes on an unobserved row",
       [](MarketPanelFrame& f) {
         f.primary[2][0] = nan;
         f.expert_labels = {label("lane0", 2)};
       },
       ""},
      {"label of unknown lane", [](MarketPanelFrame& f) { f.expert_labels = {label("lane7", 2)}; }, kLabels},
      {"label beyond the axis", [](MarketPanelFrame& f) { f.expert_labels = {label("lane0", 4)}; }, kLabels},
      {"label without version", [](MarketPanelFrame& f) { f.expert_labels = {label("lane0", 1, "")}; }, kLabels},
      {"priors before labels",
       [](MarketPanelFrame& f) {
         f.expert_labels = {label("lane7", 2)};
         f.expert_priors = {prior("lane0", "lane1", 1.0, "")};
       },
       kPriors},
  };
  return all;
}

TEST(MarketPanelFrameValidation, ReportsTheFirstBrokenRuleInOrder) {
  for (const FrameCase& c : cases()) {
    MarketPanelFrame frame = testing::small_frame();
    c.edit(frame);
    const std::string expected = c.message.empty() ? "<no error>" : frame_error(c.message);
    EXPECT_EQ(error_of([&] { validate_market_panel_frame(frame); }), expected) << c.name;
    EXPECT_EQ(error_of([&] {
                new_market_panel_frame(frame.lane_ids, frame.timestamps, frame.target_names, frame.primary,
                                       frame.secondary, frame.origin_ids, frame.destination_ids,
                                       frame.hierarchy_groups, frame.coordinates, frame.calendar, frame.mix,
                                       frame.expert_priors, frame.expert_labels, frame.horizon, frame.frequency);
              }),
              expected)
        << c.name;
  }
}

TEST(MarketPanelFrameValidation, KeepsWhatItWasGiven) {
  MarketPanelFrame given = testing::small_frame(3, 5);
  given.frequency = "every other Tuesday";
  given.expert_labels = {label("lane2", 4), label("lane2", 4)};
  const MarketPanelFrame built =
      new_market_panel_frame(given.lane_ids, given.timestamps, given.target_names, given.primary, given.secondary,
                             given.origin_ids, given.destination_ids, given.hierarchy_groups, given.coordinates,
                             given.calendar, given.mix, given.expert_priors, given.expert_labels, 4, given.frequency);
  EXPECT_EQ(built.frequency, "every other Tuesday");
  EXPECT_EQ(built.expert_labels.size(), 2u);
  EXPECT_EQ(built.horizon, 4u);
  EXPECT_EQ(built.primary, given.primary);
}

}  // namespace
}  // namespace vantrel::geo_st

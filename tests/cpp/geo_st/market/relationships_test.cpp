#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "market/frame_view.hpp"
#include "market/panels.hpp"
#include "market/relationships.hpp"
#include "market_test_support.hpp"

namespace vantrel::geo_st::market {
namespace {

using K = MarketRelationshipKind;
using testing::error_of;
using testing::frame_error;
using testing::nan;

struct Lane {
  std::string id;
  std::string origin;
  std::string destination;
  LaneCoordinates at{0.0, 0.0, 0.0, 0.0};
  std::vector<double> residuals;  // log primary values, the level being 0
};

// Lanes far apart unless placed otherwise; every residual column 8 steps long unless given.
struct Case {
  std::string name;
  std::vector<Lane> lanes;
  std::vector<ExpertRelationshipPrior> priors;
  double floor = 0.1;
  std::uint64_t top_k = 8;
  std::vector<std::vector<float>> kernel;
  std::size_t source = 0;
  // (target id, kinds, weight), best first.
  std::vector<std::tuple<std::string, std::vector<K>, double>> expected;
};

std::vector<double> flat(double v = 0.0, std::size_t n = 8) { return std::vector<double>(n, v); }

Lane lane(std::string id, std::string origin, std::string destination, double x, std::vector<double> residuals = flat()) {
  return Lane{std::move(id), std::move(origin), std::move(destination), {x, 0.0, x, 0.0}, std::move(residuals)};
}

MarketPanelFrame frame_of(const std::vector<Lane>& lanes, const std::vector<ExpertRelationshipPrior>& priors) {
  MarketPanelFrame f = testing::small_frame(lanes.size(), lanes.front().residuals.size());
  for (std::size_t l = 0; l < lanes.size(); ++l) {
    f.lane_ids[l] = lanes[l].id;
    f.origin_ids[l] = lanes[l].origin;
    f.destination_ids[l] = lanes[l].destination;
    f.coordinates[l] = lanes[l].at;
    for (std::size_t t = 0; t < f.timestamps.size(); ++t) {
      const double r = lanes[l].residuals[t];
      f.primary[t][l] = std::isnan(r) ? r : std::exp(r);
    }
  }
  f.expert_priors = priors;
  return f;
}

RelationshipSet search(const Case& c) {
  const MarketPanelFrame f = frame_of(c.lanes, c.priors);
  const FrameView view = view_of(f);
  const Panels panels = build_panels(view);
  const std::vector<double> levels(c.lanes.size(), 0.0);
  std::optional<KernelRows> kernel;
  if (!c.kernel.empty()) kernel = KernelRows(c.kernel);
  return find_market_relationships(view, panels, levels, c.floor, c.top_k, kernel);
}

ExpertRelationshipPrior prior(std::string source, std::string target, bool allowed, double weight) {
  return {"v1", std::move(source), std::move(target), allowed, weight};
}

const std::vector<double> up{0.1, 0.3, -0.2, 0.4, -0.1, 0.2, -0.3, 0.0};
std::vector<double> scaled(const std::vector<double>& v, double a) {
  std::vector<double> out;
  for (const double x : v) out.push_back(a * x);
  return out;
}

TEST(MarketRelationships, RulesOfTheSearch) {
  std::vector<Lane> twelve{lane("src", "hub", "d0", 0.0)};
  for (int i = 0; i < 12; ++i) twelve.push_back(lane("t" + std::string(1, static_cast<char>('a' + i)), "hub", "x" + std::to_string(i), 10.0 * (i + 1)));
  const std::vector<Case> cases = {
      {"a shared origin alone", {lane("a", "o", "d1", 0.0), lane("b", "o", "d2", 10.0)}, {}, 0.1, 8, {}, 0,
       {{"b", {K::SharedOrigin}, 1.0}}},
      {"a unique lane relates to nothing, near and correlated as it is",
       {lane("a", "o1", "d1", 0.0, up), lane("b", "o2", "d2", 0.0, up)}, {}, 0.1, 8, {}, 0, {}},
      {"reverse lane and destination",
       {lane("a", "x", "y", 0.0), lane("b", "y", "x", 10.0), lane("c", "z", "y", 20.0)}, {}, 0.1, 8, {}, 0,
       {{"b", {K::ReverseLane}, 0.45 / 0.8}, {"c", {K::SharedDestination}, 0.35 / 0.8}}},
      {"a disallowing prior removes the pair",
       {lane("a", "o", "d1", 0.0), lane("b", "o", "d2", 10.0), lane("c", "o", "d3", 20.0)},
       {prior("a", "b", false, 5.0)}, 0.1, 8, {}, 0, {{"c", {K::SharedOrigin}, 1.0}}},
      {"priors are directional",
       {lane("a", "o", "d1", 0.0), lane("b", "o", "d2", 10.0)}, {prior("a", "b", false, 5.0)}, 0.1, 8, {}, 1,
       {{"a", {K::SharedOrigin}, 1.0}}},
      {"a prior alone makes a candidate of the source only",
       {lane("a", "o1", "d1", 0.0), lane("c", "o2", "d2", 10.0)}, {prior("a", "c", true, 0.7)}, 0.1, 8, {}, 0,
       {{"c", {K::Expert}, 1.0}}},
      {"the prior's target learns nothing", {lane("a", "o1", "d1", 0.0), lane("c", "o2", "d2", 10.0)},
       {prior("a", "c", true, 0.7)}, 0.1, 8, {}, 1, {}},
      {"a weight-0 prior still counts 0.01",
       {lane("a", "o", "d1", 0.0), lane("b", "o", "d2", 10.0), lane("c", "o", "d3", 20.0)},
       {prior("a", "b", true, 0.0)}, 0.1, 8, {}, 0,
       {{"b", {K::SharedOrigin, K::Expert}, 0.36 / 0.71}, {"c", {K::SharedOrigin}, 0.35 / 0.71}}},
      {"a prior on the lane itself gives nothing", {lane("a", "o1", "d1", 0.0), lane("c", "o2", "d2", 10.0)},
       {prior("a", "a", true, 1.0)}, 0.1, 8, {}, 0, {}},
      {"a later prior for the pair replaces the earlier",
       {lane("a", "o", "d1", 0.0), lane("b", "o", "d2", 10.0)},
       {prior("a", "b", false, 1.0), prior("a", "b", true, 2.0)}, 0.1, 8, {}, 0,
       {{"b", {K::SharedOrigin, K::Expert}, 1.0}}},
      {"a distance of exactly 2 is not geographic",
       {Lane{"a", "o", "d1", {0, 0, 0, 0}, flat()}, Lane{"b", "o", "d2", {2, 0, 0, 2}, flat()}}, {}, 0.1, 8, {}, 0,
       {{"b", {K::SharedOrigin}, 1.0}}},
      {"identical coordinates give the full 0.2",
       {lane("a", "o", "d1", 0.0), lane("b", "o", "d2", 0.0), lane("c", "o", "d3", 50.0)}, {}, 0.1, 8, {}, 0,
       {{"b", {K::SharedOrigin, K::Geographic}, 0.55 / 0.9}, {"c", {K::SharedOrigin}, 0.35 / 0.9}}},
      {"equal scores in byte order of the target ids",
       {lane("src", "o", "d0", 0.0), lane("ab", "o", "d1", 10.0), lane("a", "o", "d2", 20.0),
        lane("B", "o", "d3", 30.0)},
       {}, 0.1, 8, {}, 0,
       {{"B", {K::SharedOrigin}, 1.0 / 3.0}, {"a", {K::SharedOrigin}, 1.0 / 3.0}, {"ab", {K::SharedOrigin}, 1.0 / 3.0}}},
      {"top_k cuts before the weights", twelve, {}, 0.1, 8, {}, 0,
       {{"ta", {K::SharedOrigin}, 0.125}, {"tb", {K::SharedOrigin}, 0.125}, {"tc", {K::SharedOrigin}, 0.125},
        {"td", {K::SharedOrigin}, 0.125}, {"te", {K::SharedOrigin}, 0.125}, {"tf", {K::SharedOrigin}, 0.125},
        {"tg", {K::SharedOrigin}, 0.125}, {"th", {K::SharedOrigin}, 0.125}}},
      {"correlated residuals", {lane("a", "o", "d1", 0.0, up), lane("b", "o", "d2", 10.0, scaled(up, 2.0))}, {}, 0.1,
       8, {}, 0, {{"b", {K::SharedOrigin, K::ResidualCorrelation}, 1.0}}},
      {"two joint observations count as 0 under a floor of 0",
       {lane("a", "o", "d1", 0.0, {0.1, 0.2, nan, nan, nan, nan, nan, nan}),
        lane("b", "o", "d2", 10.0, {0.3, -0.2, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1})},
       {}, 0.0, 8, {}, 0, {{"b", {K::SharedOrigin, K::ResidualCorrelation}, 1.0}}},
      {"under a negative floor an anti-correlated lane scores 0.35 - 0.5 and is dropped",
       {lane("a", "o", "d1", 0.0, up), lane("b", "o", "d2", 10.0, scaled(up, -1.0)), lane("c", "o", "d3", 20.0)},
       {}, -2.0, 8, {}, 0, {{"c", {K::SharedOrigin, K::ResidualCorrelation}, 1.0}}},
      {"kernel evidence",
       {lane("a", "o", "d1", 0.0), lane("b", "o", "d2", 10.0), lane("c", "o", "d3", 20.0)}, {}, 0.1, 8,
       {{1.0f, 0.0f}, {1.0f, 1.0f}, {-1.0f, 0.0f}}, 0,
       {{"b", {K::SharedOrigin, K::NeuralKernel}, (0.35 + 0.2 * (1.0 / std::sqrt(2.0))) /
                                                   (0.35 + 0.2 * (1.0 / std::sqrt(2.0)) + 0.35)},
        {"c", {K::SharedOrigin}, 0.35 / (0.35 + 0.2 * (1.0 / std::sqrt(2.0)) + 0.35)}}},
  };
  for (const Case& c : cases) {
    const RelationshipSet set = search(c);
    ASSERT_EQ(set.size(), c.lanes.size()) << c.name;
    const auto& got = set[c.source];
    std::string listing;
    for (const auto& r : got) listing += r.target_lane_id + " " + std::to_string(r.weight) + "; ";
    ASSERT_EQ(got.size(), c.expected.size()) << c.name << ": " << listing;
    double total = 0.0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      const auto& [target, kinds, weight] = c.expected[i];
      EXPECT_EQ(got[i].source_lane_id, c.lanes[c.source].id) << c.name;
      EXPECT_EQ(got[i].target_lane_id, target) << c.name << " #" << i;
      EXPECT_EQ(got[i].kinds, kinds) << c.name << " #" << i;
      EXPECT_NEAR(got[i].weight, weight, 1e-12) << c.name << " #" << i;
      EXPECT_EQ(got[i].periodic_weights.size(), 7u);
      total += got[i].weight;
    }
    if (!got.empty()) {
      EXPECT_NEAR(total, 1.0, 1e-12) << c.name;
    }
  }
}

TEST(MarketRelationships, PriorsNamingNoLaneAreRefused) {
  Case c;
  c.lanes = {lane("a", "o", "d1", 0.0), lane("b", "o", "d2", 10.0)};
  c.priors = {prior("zz", "b", true, 1.0)};
  EXPECT_EQ(error_of([&] { search(c); }), frame_error("unknown expert source"));
  c.priors = {prior("a", "zz", true, 1.0)};
  EXPECT_EQ(error_of([&] { search(c); }), frame_error("unknown expert target"));
}

TEST(MarketRelationships, CorrelationIsTheOnePassFormula) {
  const std::vector<double> a{0.1, 0.4, -0.3, 0.2, nan, 0.5};
  const std::vector<double> b{0.2, 0.1, -0.1, 0.5, 0.3, 0.2};
  const MarketPanelFrame f = frame_of({lane("a", "o", "d1", 0.0, a), lane("b", "o", "d2", 10.0, b)}, {});
  const Panels panels = build_panels(view_of(f));
  double n = 0, sx = 0, sy = 0, sxy = 0, sxx = 0, syy = 0;
  for (std::size_t t = 0; t < a.size(); ++t) {
    if (std::isnan(a[t])) continue;
    const double x = panels.log_primary[t][0], y = panels.log_primary[t][1];
    n += 1;
    sx += x, sy += y, sxy += x * y, sxx += x * x, syy += y * y;
  }
  const double expected = (sxy - sx * sy / n) / std::sqrt((sxx - sx * sx / n) * (syy - sy * sy / n));
  EXPECT_EQ(pair_residual_correlation(panels, {0.0, 0.0}, 0, 1), expected);
  EXPECT_EQ(pair_residual_correlation(panels, {0.0, 0.0}, 1, 0), expected);
}

TEST(MarketRelationships, PeriodicWeightsFollowSlotCorrelations) {
  // 28 steps: slots 0..6 each hold 4 pairs.
  std::vector<double> a(28), same(28), flat_b(28, 0.0);
  for (std::size_t t = 0; t < 28; ++t) a[t] = std::sin(static_cast<double>(t) * 1.7);
  same = scaled(a, 3.0);
  const auto weights = [&](const std::vector<double>& b, double overall) {
    const MarketPanelFrame f = frame_of({lane("a", "o", "d1", 0.0, a), lane("b", "o", "d2", 10.0, b)}, {});
    const Panels panels = build_panels(view_of(f));
    return slot_periodic_weights(panels, {0.0, 0.0}, f.timestamps, 0, 1, overall);
  };
  for (const double w : weights(same, 1.0)) EXPECT_NEAR(w, 1.0, 1e-12);
  for (const double w : weights(same, 0.0)) EXPECT_NEAR(w, 0.65, 1e-12);
  for (const double w : weights(flat_b, 0.0)) EXPECT_EQ(w, 0.5);  // degenerate slot spread: correlation 0
  // Fewer than 3 pairs in a slot: the overall correlation stands in.
  std::vector<double> sparse = same;
  for (std::size_t t = 0; t < 28; t += 7) sparse[t] = nan;
  sparse[7] = same[7];
  const MarketPanelFrame f = frame_of({lane("a", "o", "d1", 0.0, a), lane("b", "o", "d2", 10.0, sparse)}, {});
  const Panels panels = build_panels(view_of(f));
  const auto w = slot_periodic_weights(panels, {0.0, 0.0}, f.timestamps, 0, 1, 0.4);
  EXPECT_EQ(w[0], std::min(1.0, std::max(0.25, 0.5 + 0.5 * (0.3 * 0.4 + 0.7 * 0.4))));
}

TEST(MarketRelationships, TermResolvesTargetsToTheFirstLaneOnce) {
  const std::vector<std::string> ids{"a", "b", "b", "c"};
  const RelationshipSet set{
      {MarketRelationship{"a", "b", 0.5, {2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0}, {K::SharedOrigin}},
       MarketRelationship{"a", "nowhere", 0.5, {}, {K::SharedOrigin}},
       MarketRelationship{"a", "c", 0.25, {1.0, 3.0}, {K::Expert}}},
      {},
      {},
      {}};
  const RelationshipTerms terms(ids, set);
  const std::vector<double> state{0.0, 1.5, 100.0, 4.0}, means{0.0, 0.5, 0.0, 1.0};
  // Slot 1: b (the first lane "b") at (1.5 - 0.5) x (2 x 0.5), c at (4 - 1) x (3 x 0.25).
  EXPECT_EQ(market_relationship_term(terms, 0, state, means, 8), (1.0 * (2.0 * 0.5)) + 3.0 * (3.0 * 0.25));
  // Slot 5: c's list has no entry for it, so the factor is 1.
  EXPECT_EQ(market_relationship_term(terms, 0, state, means, -2), (1.0 * (2.0 * 0.5)) + 3.0 * (1.0 * 0.25));
  EXPECT_EQ(market_relationship_term(terms, 1, state, means, 0), 0.0);
  // An unobserved related lane enters at its level: deviation 0.
  const std::vector<std::uint8_t> observed{1, 0, 1, 1};
  std::vector<double> deviations(4);
  lane_deviations(state, means, observed.data(), deviations);
  EXPECT_EQ(terms.sum(0, deviations, 1), 0.0 + 3.0 * (3.0 * 0.25));
  lane_deviations(state, means, nullptr, deviations);
  EXPECT_EQ(terms.sum(0, deviations, 1), market_relationship_term(terms, 0, state, means, 8));
}

TEST(MarketRelationships, RowTermsAreEachLanesTerm) {
  // 19 lanes (three groups of eight, the last padded), lists of 0 to 8 links of uneven lengths, a
  // target named twice, deviations of both signs and -0.0: every lane's sum has the bits of
  // RelationshipTerms::sum, lanes taken one or eight at a time.
  const std::size_t lanes = 19;
  std::vector<std::string> ids;
  for (std::size_t l = 0; l < lanes; ++l) ids.push_back("l" + std::to_string(l));
  RelationshipSet set(lanes);
  for (std::size_t l = 0; l < lanes; ++l) {
    for (std::size_t k = 0; k < (l * 5) % 9; ++k) {
      const std::size_t target = (l * 7 + k * 3 + 1) % lanes;
      std::vector<double> periodic;
      for (std::size_t d = 0; d < k % 8; ++d) periodic.push_back(0.5 + 0.0625 * static_cast<double>(d + l % 3));
      set[l].push_back(MarketRelationship{ids[l], ids[target == l ? (l + 1) % lanes : target],
                                          0.1 + 0.03 * static_cast<double>(k), periodic, {K::SharedOrigin}});
    }
  }
  set[4].push_back(set[4].empty() ? MarketRelationship{"l4", "l5", 0.5, {}, {K::Expert}} : set[4].front());
  const RelationshipTerms terms(ids, set);
  std::vector<double> first(lanes + 1, 0.0), second(lanes + 1, 0.0);
  for (std::size_t l = 0; l < lanes; ++l) {
    first[l] = std::sin(1.7 * static_cast<double>(l)) / 3.0;
    second[l] = l % 4 == 0 ? -0.0 : std::cos(0.9 * static_cast<double>(l)) * 1e3;
  }
  for (const bool eight : {true, false}) {
    const RowTerms rows(terms, lanes, eight);
    ASSERT_EQ(rows.padded_lanes(), 24u);
    std::vector<double> first_out(24, -1.0), second_out(24, -1.0);
    for (std::size_t slot = 0; slot < 7; ++slot) {
      rows.sums(first.data(), second.data(), slot, first_out.data(), second_out.data());
      for (std::size_t l = 0; l < lanes; ++l) {
        const double want_first = terms.sum(l, std::span<const double>(first).first(lanes), slot);
        const double want_second = terms.sum(l, std::span<const double>(second).first(lanes), slot);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(first_out[l]), std::bit_cast<std::uint64_t>(want_first))
            << eight << " slot " << slot << " lane " << l;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(second_out[l]), std::bit_cast<std::uint64_t>(want_second))
            << eight << " slot " << slot << " lane " << l;
      }
    }
  }
}

}  // namespace
}  // namespace vantrel::geo_st::market

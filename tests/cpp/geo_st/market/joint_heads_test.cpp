#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "market/frame_view.hpp"
#include "market/joint_heads.hpp"
#include "market/panels.hpp"
#include "market/relationships.hpp"
#include "market/statistics.hpp"
#include "market/terms.hpp"
#include "market_test_support.hpp"
#include "vantrel/geo_st/market/fit.hpp"

namespace vantrel::geo_st::market {
namespace {

using testing::error_of;
using testing::frame_error;
using testing::nan;

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Everything the heads are trained from, for one frame.
struct Inputs {
  MarketPanelFrame frame;
  FrameView view;
  Panels panels;
  std::vector<double> pm, sm;
  std::vector<std::vector<double>> wp, ws;
  std::vector<double> cp, cs, coupling;
  RelationshipSet relationships;
  std::vector<std::vector<float>> kernel;

  explicit Inputs(MarketPanelFrame f, std::size_t kernel_width) : frame(std::move(f)) {
    view = view_of(frame);
    panels = build_panels(view);
    pm = pooled_primary_means(view, panels);
    sm = secondary_means(panels);
    wp = weekly_primary_terms(view, panels, pm);
    ws = weekly_secondary_terms(view, panels, sm);
    cp = primary_calendar_weights(view, panels, pm);
    cs = secondary_calendar_weights(view, panels, sm);
    coupling = cross_target_couplings(panels, pm, sm);
    relationships = find_market_relationships(view, panels, pm, 0.1, 8, std::nullopt);
    for (std::size_t l = 0; l < frame.lane_ids.size() && kernel_width > 0; ++l) {
      std::vector<float> row;
      for (std::size_t k = 0; k < kernel_width; ++k) row.push_back(0.25f * static_cast<float>((l + 3 * k) % 5) - 0.5f);
      kernel.push_back(row);
    }
  }

  JointMarketHeads fit(const MarketStructureConfig& config, HeadVectors vectors = HeadVectors::Widest) const {
    const RelationshipTerms terms(frame.lane_ids, relationships);
    const FeatureContext context{terms, kernel};
    return fit_joint_market_heads(view, panels, context, pm, sm, BaseTerms{wp, ws, cp, cs, coupling}, config,
                                  vectors);
  }
};

// The heads trained one at a time, sample by sample, straight from the definitions.
JointMarketHeads reference_heads(const Inputs& in, const MarketStructureConfig& config) {
  const MarketPanelFrame& f = in.frame;
  const std::size_t lanes = f.lane_ids.size();
  const std::size_t width = 6 + f.calendar.front().size() + (in.kernel.empty() ? 0 : in.kernel.front().size());
  // Relationship term of lane l over a state row, an unobserved related lane at deviation 0.
  const auto related = [&](std::size_t l, const std::vector<double>& x, const std::vector<double>& means,
                           const std::vector<bool>* observed, std::int64_t timestamp) {
    const std::int64_t r = timestamp % 7;
    const std::size_t slot = static_cast<std::size_t>(r < 0 ? r + 7 : r);
    double sum = 0.0;
    for (const MarketRelationship& rel : in.relationships[l]) {
      const std::size_t j =
          static_cast<std::size_t>(std::find(f.lane_ids.begin(), f.lane_ids.end(), rel.target_lane_id) - f.lane_ids.begin());
      const double factor = slot < rel.periodic_weights.size() ? rel.periodic_weights[slot] : 1.0;
      const double deviation = (observed && !(*observed)[j]) ? 0.0 : x[j] - means[j];
      sum += deviation * (factor * rel.weight);
    }
    return sum;
  };
  const auto dot = [](const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0.0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) s += a[i] * b[i];
    return s;
  };
  struct Head {
    std::vector<double> w;
    bool secondary, huber;
    double level;
  };
  std::vector<Head> heads{{std::vector<double>(width, 0.0), false, true, 0.0},
                          {std::vector<double>(width, 0.0), true, true, 0.0}};
  for (const double level : config.quantile_levels) {
    heads.push_back({std::vector<double>(width, 0.0), false, false, level});
    heads.push_back({std::vector<double>(width, 0.0), true, false, level});
  }
  for (std::uint64_t epoch = 0; epoch < config.head_epochs; ++epoch) {
    for (std::size_t t = 1; t < f.timestamps.size(); ++t) {
      std::vector<double> p(lanes), s(lanes), p_now(lanes), s_now(lanes);
      std::vector<bool> seen(lanes), seen_now(lanes);
      for (std::size_t l = 0; l < lanes; ++l) {
        seen[l] = !std::isnan(f.primary[t - 1][l]);
        seen_now[l] = !std::isnan(f.primary[t][l]);
        p[l] = seen[l] ? std::log(f.primary[t - 1][l]) : 0.0;
        p_now[l] = seen_now[l] ? std::log(f.primary[t][l]) : 0.0;
        s[l] = std::log(f.secondary[t - 1][l] + 1.0);
        s_now[l] = std::log(f.secondary[t][l] + 1.0);
      }
      const std::int64_t r = f.timestamps[t] % 7;
      const std::size_t slot = static_cast<std::size_t>(r < 0 ? r + 7 : r);
      for (std::size_t l = 0; l < lanes; ++l) {
        if (!seen[l] || !seen_now[l]) continue;
        std::vector<double> phi{1.0,
                                p[l] - in.pm[l],
                                related(l, p, in.pm, &seen, f.timestamps[t]),
                                s[l] - in.sm[l],
                                related(l, s, in.sm, nullptr, f.timestamps[t]),
                                f.mix ? (*f.mix)[t][l][0] : 0.0};
        for (const double c : f.calendar[t]) phi.push_back(c);
        if (!in.kernel.empty()) {
          for (const float k : in.kernel[l]) phi.push_back(k);
        }
        const double base_p = in.pm[l] + in.wp[slot][l] + config.local_strength * (p[l] - in.pm[l]) +
                              config.graph_strength * phi[2] + dot(in.cp, f.calendar[t]);
        const double base_s = in.sm[l] + in.ws[slot][l] + config.local_strength * (s[l] - in.sm[l]) +
                              config.graph_strength * phi[4] + dot(in.cs, f.calendar[t]) +
                              in.coupling[l] * (p[l] - in.pm[l]);
        const double yp = p_now[l] - base_p;
        const double ys = s_now[l] - base_s;
        for (Head& h : heads) {
          const double y = h.secondary ? ys : yp;
          const double predicted = dot(h.w, phi);
          const double g = h.huber ? std::clamp(predicted - y, -config.huber_delta, config.huber_delta)
                                   : (predicted > y || std::isnan(predicted) || std::isnan(y) ? 1.0 - h.level : -h.level);
          for (std::size_t j = 0; j < width; ++j) {
            const double sign = std::signbit(h.w[j]) ? -1.0 : 1.0;
            h.w[j] = h.w[j] - config.head_learning_rate * (1e-5 * sign + g * phi[j]);
          }
        }
      }
    }
  }
  JointMarketHeads out;
  out.primary_huber = heads[0].w;
  out.secondary_huber = heads[1].w;
  for (std::size_t k = 0; k < config.quantile_levels.size(); ++k) {
    out.primary_quantiles.push_back(heads[2 + 2 * k].w);
    out.secondary_quantiles.push_back(heads[3 + 2 * k].w);
  }
  return out;
}

TEST(MarketJointHeads, TrainExactlyAsEachHeadAloneByTheDefinitions) {
  testing::PlantedPanel p;
  p.lanes = 6;
  p.rows = 40;
  p.calendar_slope = 0.1;
  MarketPanelFrame frame = testing::planted_frame(p);
  frame.primary[5][1] = nan;   // lane 1 unobserved: it is skipped at rows 5 and 6, and its deviation is 0
  frame.primary[9][0] = nan;   // in its relationships' terms at row 6 and row 10
  frame.mix = std::vector<std::vector<std::vector<double>>>(
      p.rows, std::vector<std::vector<double>>(p.lanes, std::vector<double>{0.0, 1.0}));
  for (std::size_t t = 0; t < p.rows; ++t) (*frame.mix)[t][t % p.lanes][0] = 0.5;
  struct Case {
    std::vector<double> levels;
    std::size_t kernel;
  };
  // 4, 8, 12 and 20 heads: one, two, three and (through the general path) five groups of four, or
  // one to three groups of eight where the machine has 512-bit vectors.
  for (const Case& c : std::vector<Case>{{{0.5}, 1},
                                         {{0.1, 0.5, 0.9}, 3},
                                         {{0.05, 0.25, 0.5, 0.75, 0.95}, 0},
                                         {{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9}, 2}}) {
    const Inputs in(frame, c.kernel);
    MarketStructureConfig config;
    config.head_epochs = 3;
    config.huber_delta = 0.05;  // many residuals beyond it: the clamp is exercised
    config.quantile_levels = c.levels;
    const JointMarketHeads want = reference_heads(in, config);
    for (const HeadVectors vectors : {HeadVectors::Widest, HeadVectors::Four}) {
      const JointMarketHeads got = in.fit(config, vectors);
      const bool four = vectors == HeadVectors::Four;
      EXPECT_TRUE(same_bits(got.primary_huber, want.primary_huber)) << c.levels.size() << four;
      EXPECT_TRUE(same_bits(got.secondary_huber, want.secondary_huber)) << c.levels.size() << four;
      ASSERT_EQ(got.primary_quantiles.size(), c.levels.size());
      for (std::size_t k = 0; k < c.levels.size(); ++k) {
        EXPECT_TRUE(same_bits(got.primary_quantiles[k], want.primary_quantiles[k])) << k << four;
        EXPECT_TRUE(same_bits(got.secondary_quantiles[k], want.secondary_quantiles[k])) << k << four;
      }
      EXPECT_EQ(got.primary_huber.size(), 6 + 1 + c.kernel);
    }
  }
}

TEST(MarketJointHeads, OneEpochPullsZeroFeatureWeightsToMinusTwoTenMillionths) {
  MarketPanelFrame frame = testing::small_frame(1, 2);
  frame.primary = {{3.0}, {5.0}};
  MarketStructureConfig config = testing::quick_config();
  config.head_epochs = 1;
  MarketStructureForecaster model = new_market_structure_forecaster(config);
  fit_market_structure(model, frame);
  const JointMarketHeads& heads = *model.joint_heads;
  const double pulled = 0.0 - 0.02 * (1e-5 * 1.0 + 0.0);
  EXPECT_EQ(pulled, -0.02 * 1e-5);
  EXPECT_NEAR(pulled, -2e-7, 1e-22);
  ASSERT_EQ(heads.primary_huber.size(), 6u);
  // Features 2 (primary relationship term), 4 (secondary term) and 5 (mix) are 0 for a lone lane.
  for (const auto* weights : {&heads.primary_huber, &heads.secondary_huber, &heads.primary_quantiles[0],
                              &heads.primary_quantiles[2], &heads.secondary_quantiles[1]}) {
    EXPECT_EQ((*weights)[2], pulled);
    EXPECT_EQ((*weights)[4], pulled);
    EXPECT_EQ((*weights)[5], pulled);
    EXPECT_NE((*weights)[0], pulled);
  }
}

TEST(MarketJointHeads, NeedAnObservedOneStepPair) {
  MarketPanelFrame frame = testing::small_frame(2, 4);
  frame.primary = {{1.0, nan}, {nan, 1.0}, {1.0, nan}, {nan, 1.0}};
  MarketStructureForecaster model = new_market_structure_forecaster(testing::quick_config());
  EXPECT_EQ(error_of([&] { fit_market_structure(model, frame); }),
            frame_error("market joint heads require at least one observed one-step training target"));
}

}  // namespace
}  // namespace vantrel::geo_st::market

#include "joint_heads.hpp"

#include <algorithm>
#include <cmath>

#include "vantrel/forecasting/engine_support.hpp"
#include "vantrel/geo_st/error.hpp"

namespace vantrel::geo_st::market {

namespace {

constexpr double kL1Pull = 1e-5;
// Rows of one-step samples whose features are built together before the heads consume them: the
// features never change between epochs, so they are rebuilt per block rather than stored for the
// whole panel.
constexpr std::size_t kBlockRows = 16;

// One head: its weights, the target it learns and the gradient of its loss.
struct Head {
  std::vector<double>* weights;
  bool secondary;   // learns the secondary residual
  bool huber;       // else pinball at `level`
  double level = 0.0;
};

// The samples of a block: (row, lane) pairs observed at the row and the row before, their
// features (width values each) and the residuals the heads learn.
struct Block {
  std::vector<std::size_t> rows;
  std::vector<std::size_t> lanes;
  std::vector<double> features;
  std::vector<double> primary_targets;
  std::vector<double> secondary_targets;
};

}  // namespace

double dot_shorter(std::span<const double> a, std::span<const double> b) {
  const std::size_t n = std::min(a.size(), b.size());
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

std::size_t joint_head_width(const FeatureContext& context, std::size_t lane, std::size_t calendar_width) {
  const std::size_t kernel = lane < context.kernel.size() ? context.kernel[lane].size() : 0;
  return 6 + calendar_width + kernel;
}

void joint_head_features(const FeatureContext& context, std::size_t lane, std::span<const double> primary_state,
                         std::span<const double> secondary_state,
                         std::optional<std::span<const std::uint8_t>> primary_observed, std::size_t slot,
                         std::span<const double> calendar_row, std::optional<double> mix, std::span<double> out) {
  const RelationshipTerms& terms = context.terms;
  out[0] = 1.0;
  out[1] = primary_state[lane] - context.primary_means[lane];
  out[2] = primary_observed
               ? terms.term_observed(lane, primary_state, context.primary_means, *primary_observed, slot)
               : terms.term(lane, primary_state, context.primary_means, slot);
  out[3] = secondary_state[lane] - context.secondary_means[lane];
  out[4] = terms.term(lane, secondary_state, context.secondary_means, slot);
  out[5] = mix.value_or(0.0);
  std::size_t k = 6;
  for (const double v : calendar_row) out[k++] = v;
  if (lane < context.kernel.size()) {
    for (const float v : context.kernel[lane]) out[k++] = static_cast<double>(v);
  }
}

JointMarketHeads fit_joint_market_heads(const FrameView& frame, const Panels& panels, const FeatureContext& context,
                                        const BaseTerms& base, const MarketStructureConfig& config) {
  const std::size_t rows = panels.rows;
  const std::size_t lanes = panels.lanes;
  bool any_pair = false;
  for (std::size_t t = 1; t < rows && !any_pair; ++t) {
    for (std::size_t l = 0; l < lanes && !any_pair; ++l) {
      any_pair = panels.is_observed(t, l) && panels.is_observed(t - 1, l);
    }
  }
  if (!any_pair) {
    throw GeoStError::invalid_frame("market joint heads require at least one observed one-step training target");
  }
  const std::size_t calendar_width = frame.calendar.empty() ? 0 : frame.calendar.front().size();
  const std::size_t width = 6 + calendar_width + (context.kernel.empty() ? 0 : context.kernel.front().size());

  JointMarketHeads heads;
  heads.primary_huber.assign(width, 0.0);
  heads.secondary_huber.assign(width, 0.0);
  heads.primary_quantiles.assign(config.quantile_levels.size(), std::vector<double>(width, 0.0));
  heads.secondary_quantiles.assign(config.quantile_levels.size(), std::vector<double>(width, 0.0));
  std::vector<Head> all{{&heads.primary_huber, false, true}, {&heads.secondary_huber, true, true}};
  for (std::size_t k = 0; k < config.quantile_levels.size(); ++k) {
    all.push_back({&heads.primary_quantiles[k], false, false, config.quantile_levels[k]});
    all.push_back({&heads.secondary_quantiles[k], true, false, config.quantile_levels[k]});
  }

  const double local = config.local_strength;
  const double graph = config.graph_strength;
  const double delta = config.huber_delta;
  const double rate = config.head_learning_rate;

  // The features and residuals of sample i of the block, from the states of the row before.
  const auto build = [&](Block& block, std::size_t i) {
    const std::size_t t = block.rows[i];
    const std::size_t l = block.lanes[i];
    const std::span<double> phi(block.features.data() + i * width, width);
    const std::size_t slot = weekly_slot(frame.timestamps[t]);
    const std::span<const double> calendar = frame.calendar[t];
    const std::optional<double> mix = frame.mix ? std::optional<double>(frame.mix_first(t, l)) : std::nullopt;
    joint_head_features(context, l, panels.log_primary[t - 1], panels.log_secondary[t - 1], panels.observed_row(t - 1),
                        slot, calendar, mix, phi);
    const double own_primary = phi[1];
    const double own_secondary = phi[3];
    const double base_p = context.primary_means[l] + base.weekly_primary[slot][l] + local * own_primary +
                          graph * phi[2] + dot_shorter(base.primary_calendar_weights, calendar);
    const double base_s = context.secondary_means[l] + base.weekly_secondary[slot][l] + local * own_secondary +
                          graph * phi[4] + dot_shorter(base.secondary_calendar_weights, calendar) +
                          base.cross_target_couplings[l] * own_primary;
    block.primary_targets[i] = panels.log_primary[t][l] - base_p;
    block.secondary_targets[i] = panels.log_secondary[t][l] - base_s;
  };

  // One head over the block's samples in order.
  const auto train = [&](const Head& head, const Block& block) {
    std::vector<double>& w = *head.weights;
    const std::vector<double>& targets = head.secondary ? block.secondary_targets : block.primary_targets;
    for (std::size_t i = 0; i < block.rows.size(); ++i) {
      const double* phi = block.features.data() + i * width;
      double predicted = 0.0;
      for (std::size_t j = 0; j < width; ++j) predicted += w[j] * phi[j];
      double g = 0.0;
      if (head.huber) {
        g = std::clamp(predicted - targets[i], -delta, delta);
      } else {
        // Above the target, or not comparable (NaN): the upper branch of the pinball gradient.
        g = !(predicted <= targets[i]) ? 1.0 - head.level : -head.level;
      }
      for (std::size_t j = 0; j < width; ++j) {
        const double pull = std::signbit(w[j]) ? -kL1Pull : kL1Pull;
        w[j] = w[j] - rate * (pull + g * phi[j]);
      }
    }
  };

  Block block;
  for (std::uint64_t epoch = 0; epoch < config.head_epochs; ++epoch) {
    for (std::size_t first = 1; first < rows; first += kBlockRows) {
      const std::size_t last = std::min(rows, first + kBlockRows);
      block.rows.clear();
      block.lanes.clear();
      for (std::size_t t = first; t < last; ++t) {
        for (std::size_t l = 0; l < lanes; ++l) {
          if (!panels.is_observed(t, l) || !panels.is_observed(t - 1, l)) continue;
          block.rows.push_back(t);
          block.lanes.push_back(l);
        }
      }
      const std::size_t n = block.rows.size();
      if (n == 0) continue;
      block.features.resize(forecasting::checked_product(n, width));
      block.primary_targets.resize(n);
      block.secondary_targets.resize(n);
      forecasting::run_indexed_tasks(n, [&](std::size_t i) { build(block, i); }, 64);
      forecasting::run_indexed_tasks(all.size(), [&](std::size_t h) { train(all[h], block); });
    }
  }
  return heads;
}

}  // namespace vantrel::geo_st::market

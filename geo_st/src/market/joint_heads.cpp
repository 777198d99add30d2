#include "joint_heads.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "vantrel/forecasting/engine_support.hpp"
#include "vantrel/geo_st/error.hpp"

namespace vantrel::geo_st::market {

namespace {

constexpr double kL1Pull = 1e-5;
// One-step samples whose features are built together before the heads consume them: the features
// never change between epochs, but rebuilding them per block costs less than a panel-sized store.
// A block holds only each sample's own features; the calendar and kernel rows are read where they
// lie, so the buffers stay small beside the panels.
constexpr std::size_t kBlockSamples = 2048;
// Samples whose features one task builds.
constexpr std::size_t kBuildChunk = 128;
// Heads updated together: one group of four doubles, element-wise IEEE operations like the
// scalar ones, so every head's numbers are those of a head trained alone. Groups live in plain
// double arrays and are read and written unaligned.
constexpr std::size_t kLanes = 4;
typedef double HeadGroup __attribute__((vector_size(kLanes * sizeof(double)), aligned(sizeof(double))));
typedef std::int64_t HeadMask __attribute__((vector_size(kLanes * sizeof(double)), aligned(sizeof(double))));

// What a head learns: the primary or the secondary residual, by the Huber loss or the pinball
// loss at `level`.
struct HeadKind {
  bool secondary = false;
  bool huber = false;
  double level = 0.0;
};

// The samples of a block: (row, lane) pairs observed at the row and the row before, their own
// features (kOwnFeatures values each) and the residuals the heads learn.
struct Block {
  std::size_t first_row = 0;                 // the row before the block's first row
  std::vector<double> primary_deviations;    // rows x lanes, from first_row on
  std::vector<double> secondary_deviations;  // likewise
  std::vector<std::size_t> rows;
  std::vector<std::size_t> lanes;
  std::vector<double> features;
  std::vector<double> primary_targets;
  std::vector<double> secondary_targets;
};

// Where a sample's features lie: its own values, then the calendar row of its step, then the
// kernel row of its lane.
struct FeatureSegments {
  const double* own;
  const double* calendar;
  const double* kernel;
};


// The head kinds of a group as element-wise selectors, so that a sample's gradients are taken
// group by group with the scalar operations of each head.
struct GroupKinds {
  HeadMask secondary;  // all bits set where the head learns the secondary residual
  HeadMask huber;      // likewise for the Huber loss
  HeadMask active;     // likewise for a head, clear for the padding of the last group
  HeadGroup above;     // pinball gradient above the target: 1 - level
  HeadGroup below;     // and at or below it: -level
};

// The heads' weights and work space, and a block of samples to train them on.
struct HeadPass {
  HeadGroup* weights;    // width x groups
  HeadGroup* sums;       // groups
  HeadGroup* gradient;   // groups
  std::size_t groups;
  std::size_t calendar_width;
  std::size_t kernel_width;
  const GroupKinds* kinds;  // groups
  double delta;
  double rate;
  const double* features;                // samples x kOwnFeatures
  const std::vector<double>* calendar;   // per frame row
  const double* kernel;                  // lanes x kernel_width
  const std::size_t* rows;
  const std::size_t* lanes;
  const double* primary_targets;
  const double* secondary_targets;
  std::size_t samples;
};

// One weight moved by a sample: the L1 pull of its sign bit plus the gradient step. The moved
// weight is also handed back in `moved`, so that the next use need not read it from memory again.
[[gnu::always_inline]] inline void update_weight(HeadGroup& weight, const HeadGroup& step, double x, double rate,
                                                 HeadGroup& moved) {
  const HeadMask sign_mask = HeadMask{} + std::numeric_limits<std::int64_t>::min();
  const HeadMask pull_bits = HeadMask{} + std::bit_cast<std::int64_t>(kL1Pull);
  const HeadGroup old = weight;
  const HeadGroup pull = reinterpret_cast<HeadGroup>((reinterpret_cast<HeadMask>(old) & sign_mask) | pull_bits);
  moved = old - rate * (pull + step * x);
  weight = moved;
}

// A group's gradients at predictions `p`: the Huber gradient clamps p - target to [-delta, delta]
// as std::clamp does (NaN passes through); the pinball gradient takes its upper branch above the
// target or where the two are not comparable (NaN). Padding heads get 0.
[[gnu::always_inline]] inline void group_gradient(const GroupKinds& kind, const HeadGroup& p, double primary_target,
                                                  double secondary_target, double delta, HeadGroup& out) {
  const HeadGroup target = kind.secondary ? HeadGroup{} + secondary_target : HeadGroup{} + primary_target;
  const HeadGroup low = HeadGroup{} - delta;
  const HeadGroup high = HeadGroup{} + delta;
  const HeadGroup d = p - target;
  const HeadGroup raised = d < low ? low : d;
  const HeadGroup huber = high < raised ? high : raised;
  const HeadGroup pinball = p <= target ? kind.below : kind.above;
  const HeadGroup g = kind.huber ? huber : pinball;
  out = kind.active ? g : HeadGroup{};
}

// Samples through every head, in order: for each, the dot products over the features in feature
// order, each head's gradient, then each weight's update (the L1 pull follows the sign bit, so +0.0
// is pulled down like a positive weight). A weight's update is fused with its use in the next
// sample's dot product, which changes nothing in the order of any head's operations but lets the
// two overlap. `Groups` fixes the number of head groups at compile time so that the loops over
// groups unroll and the running sums and steps stay in registers: the sums chain one addition per
// feature, and a round trip through memory on that chain would set the pace. 0 reads it from
// `groups` and keeps the sums and steps in `sums` and `gradient`.
// Weights [0, count) of every group moved by a sample of features `x`, each moved weight's
// product with `x_next` added to the running sums in feature order; `w` advances past them.
template <std::size_t Groups>
[[gnu::always_inline]] inline void update_segment(HeadGroup*& w, std::size_t n, const HeadGroup* steps,
                                                  const double* x, const double* x_next, std::size_t count,
                                                  double rate, HeadGroup* sums) {
  for (std::size_t j = 0; j < count; ++j, w += n) {
    const double xj = x[j];
    const double xn = x_next[j];
#pragma GCC unroll 4
    for (std::size_t h = 0; h < n; ++h) {
      HeadGroup moved;
      update_weight(w[h], steps[h], xj, rate, moved);
      sums[h] += moved * xn;
    }
  }
}

// The products of weights [0, count) with `x` added to the running sums in feature order.
template <std::size_t Groups>
[[gnu::always_inline]] inline void add_segment(const HeadGroup*& w, std::size_t n, const double* x, std::size_t count,
                                               HeadGroup* sums) {
  for (std::size_t j = 0; j < count; ++j, w += n) {
    const double xj = x[j];
#pragma GCC unroll 4
    for (std::size_t h = 0; h < n; ++h) sums[h] += w[h] * xj;
  }
}

template <std::size_t Groups>
[[gnu::always_inline]] inline void update_segment_last(HeadGroup*& w, std::size_t n, const HeadGroup* steps,
                                                       const double* x, std::size_t count, double rate) {
  for (std::size_t j = 0; j < count; ++j, w += n) {
    const double xj = x[j];
#pragma GCC unroll 4
    for (std::size_t h = 0; h < n; ++h) {
      HeadGroup moved;
      update_weight(w[h], steps[h], xj, rate, moved);
    }
  }
}

// Samples through every head, in order: for each, the dot products over the features in feature
// order, each head's gradient, then each weight's update (the L1 pull follows the sign bit, so +0.0
// is pulled down like a positive weight). A weight's update is fused with its use in the next
// sample's dot product, which changes nothing in the order of any head's operations but lets the
// two overlap. `Groups` fixes the number of head groups at compile time so that the loops over
// groups unroll and the running sums and steps stay in registers: the sums chain one addition per
// feature, and a round trip through memory on that chain would set the pace. 0 reads it from
// `groups` and keeps the sums and steps in `sums` and `gradient`.
template <std::size_t Groups>
[[gnu::always_inline]] inline void train_samples(const HeadPass& pass) {
  if (pass.samples == 0) return;
  const std::size_t n = Groups == 0 ? pass.groups : Groups;
  const std::size_t calendar_width = pass.calendar_width;
  const std::size_t kernel_width = pass.kernel_width;
  const double rate = pass.rate;
  const double delta = pass.delta;
  HeadGroup local_sums[Groups == 0 ? 1 : Groups];
  HeadGroup local_steps[Groups == 0 ? 1 : Groups];
  HeadGroup* sums = Groups == 0 ? pass.sums : local_sums;
  HeadGroup* steps = Groups == 0 ? pass.gradient : local_steps;
  const auto segments = [&](std::size_t i) {
    return FeatureSegments{pass.features + i * kOwnFeatures,
                           calendar_width == 0 ? nullptr : pass.calendar[pass.rows[i]].data(),
                           pass.kernel + pass.lanes[i] * kernel_width};
  };

  FeatureSegments phi = segments(0);
#pragma GCC unroll 4
  for (std::size_t h = 0; h < n; ++h) sums[h] = HeadGroup{};
  {
    const HeadGroup* w = pass.weights;
    add_segment<Groups>(w, n, phi.own, kOwnFeatures, sums);
    add_segment<Groups>(w, n, phi.calendar, calendar_width, sums);
    add_segment<Groups>(w, n, phi.kernel, kernel_width, sums);
  }
  for (std::size_t i = 0; i < pass.samples; ++i) {
    const double primary_target = pass.primary_targets[i];
    const double secondary_target = pass.secondary_targets[i];
#pragma GCC unroll 4
    for (std::size_t h = 0; h < n; ++h) {
      group_gradient(pass.kinds[h], sums[h], primary_target, secondary_target, delta, steps[h]);
    }
    HeadGroup* w = pass.weights;
    if (i + 1 < pass.samples) {
      const FeatureSegments next = segments(i + 1);
#pragma GCC unroll 4
      for (std::size_t h = 0; h < n; ++h) sums[h] = HeadGroup{};
      update_segment<Groups>(w, n, steps, phi.own, next.own, kOwnFeatures, rate, sums);
      update_segment<Groups>(w, n, steps, phi.calendar, next.calendar, calendar_width, rate, sums);
      update_segment<Groups>(w, n, steps, phi.kernel, next.kernel, kernel_width, rate, sums);
      phi = next;
    } else {
      update_segment_last<Groups>(w, n, steps, phi.own, kOwnFeatures, rate);
      update_segment_last<Groups>(w, n, steps, phi.calendar, calendar_width, rate);
      update_segment_last<Groups>(w, n, steps, phi.kernel, kernel_width, rate);
    }
  }
}

// A block of samples through every head. Compiled for the wider vector units as well as for the
// baseline, picked when the program loads; without fused multiply-adds the arithmetic, and so every
// bit of the result, is the same in each.
[[gnu::target_clones("avx2", "default")]] void train_block(const HeadPass& pass) {
  switch (pass.groups) {
    case 1:
      return train_samples<1>(pass);
    case 2:
      return train_samples<2>(pass);
    case 3:
      return train_samples<3>(pass);
    case 4:
      return train_samples<4>(pass);
    default:
      return train_samples<0>(pass);
  }
}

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

void joint_head_features(const FeatureContext& context, std::size_t lane, std::span<const double> primary_deviations,
                         std::span<const double> secondary_deviations, std::size_t slot,
                         std::span<const double> calendar_row, std::optional<double> mix, std::span<double> out) {
  joint_head_own_features(context, lane, primary_deviations, secondary_deviations, slot, mix, out);
  std::size_t k = kOwnFeatures;
  for (const double v : calendar_row) out[k++] = v;
  if (lane < context.kernel.size()) {
    for (const float v : context.kernel[lane]) out[k++] = static_cast<double>(v);
  }
}

JointMarketHeads fit_joint_market_heads(const FrameView& frame, const Panels& panels, const FeatureContext& context,
                                        std::span<const double> primary_means, std::span<const double> secondary_means,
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
  const std::size_t kernel_width = context.kernel.empty() ? 0 : context.kernel.front().size();
  const std::size_t width = kOwnFeatures + calendar_width + kernel_width;
  // The kernel rows as the features read them.
  std::vector<double> kernel(forecasting::checked_product(lanes, kernel_width), 0.0);
  for (std::size_t l = 0; l < lanes && l < context.kernel.size(); ++l) {
    const std::vector<float>& row = context.kernel[l];
    for (std::size_t j = 0; j < kernel_width && j < row.size(); ++j) kernel[l * kernel_width + j] = row[j];
  }

  // The heads side by side: weight j of head h at [j * stride + h], heads padded to groups of
  // four, so that one pass over a sample's features updates every head. Each head still sums its
  // dot product and takes its updates in feature order, exactly as if trained alone.
  const std::size_t levels = config.quantile_levels.size();
  const std::size_t count = 2 + 2 * levels;
  const std::size_t groups = (count + kLanes - 1) / kLanes;
  const std::size_t stride = groups * kLanes;
  std::vector<double> weights(forecasting::checked_product(width, stride), 0.0);
  std::vector<HeadKind> kinds(stride);
  kinds[0] = {false, true, 0.0};
  kinds[1] = {true, true, 0.0};
  for (std::size_t k = 0; k < levels; ++k) {
    kinds[2 + 2 * k] = {false, false, config.quantile_levels[k]};
    kinds[3 + 2 * k] = {true, false, config.quantile_levels[k]};
  }
  std::vector<GroupKinds> group_kinds(groups);
  for (std::size_t h = 0; h < stride; ++h) {
    GroupKinds& g = group_kinds[h / kLanes];
    const std::size_t e = h % kLanes;
    g.secondary[e] = kinds[h].secondary ? -1 : 0;
    g.huber[e] = kinds[h].huber ? -1 : 0;
    g.active[e] = h < count ? -1 : 0;
    g.above[e] = 1.0 - kinds[h].level;
    g.below[e] = -kinds[h].level;
  }

  const double local = config.local_strength;
  const double graph = config.graph_strength;
  const double delta = config.huber_delta;
  const double rate = config.head_learning_rate;

  // The features and residuals of sample i of the block, from the deviations of the row before.
  const auto build = [&](Block& block, std::size_t i) {
    const std::size_t t = block.rows[i];
    const std::size_t l = block.lanes[i];
    const std::span<double> phi(block.features.data() + i * kOwnFeatures, kOwnFeatures);
    const std::size_t slot = weekly_slot(frame.timestamps[t]);
    const std::span<const double> calendar = frame.calendar[t];
    const std::optional<double> mix = frame.mix ? std::optional<double>(frame.mix_first(t, l)) : std::nullopt;
    const std::size_t offset = (t - 1 - block.first_row) * lanes;
    joint_head_own_features(context, l, std::span<const double>(block.primary_deviations).subspan(offset, lanes),
                            std::span<const double>(block.secondary_deviations).subspan(offset, lanes), slot, mix,
                            phi);
    const double own_primary = phi[1];
    const double own_secondary = phi[3];
    const double base_p = primary_means[l] + base.weekly_primary[slot][l] + local * own_primary + graph * phi[2] +
                          dot_shorter(base.primary_calendar_weights, calendar);
    const double base_s = secondary_means[l] + base.weekly_secondary[slot][l] + local * own_secondary +
                          graph * phi[4] + dot_shorter(base.secondary_calendar_weights, calendar) +
                          base.cross_target_couplings[l] * own_primary;
    block.primary_targets[i] = panels.log_primary[t][l] - base_p;
    block.secondary_targets[i] = panels.log_secondary[t][l] - base_s;
  };

  // Every head over the block's samples in order.
  std::vector<double> sums(stride), gradient(stride);
  HeadGroup* w = reinterpret_cast<HeadGroup*>(weights.data());
  const auto train = [&](const Block& block) {
    train_block(HeadPass{w, reinterpret_cast<HeadGroup*>(sums.data()), reinterpret_cast<HeadGroup*>(gradient.data()),
                         groups, calendar_width, kernel_width, group_kinds.data(), delta, rate, block.features.data(),
                         frame.calendar.data(), kernel.data(), block.rows.data(), block.lanes.data(),
                         block.primary_targets.data(), block.secondary_targets.data(), block.rows.size()});
  };

  // Blocks of whole rows holding at least kBlockSamples samples; their features are built in
  // parallel while the heads train on the block before.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (std::size_t first = 1; first < rows;) {
    std::size_t last = first;
    std::size_t samples = 0;
    while (last < rows && samples < kBlockSamples) {
      for (std::size_t l = 0; l < lanes; ++l) samples += panels.is_observed(last, l) && panels.is_observed(last - 1, l);
      ++last;
    }
    spans.emplace_back(first, last);
    first = last;
  }
  const auto fill = [&](Block& block, std::size_t index) {
    const auto [first, last] = spans[index];
    block.rows.clear();
    block.lanes.clear();
    for (std::size_t t = first; t < last; ++t) {
      for (std::size_t l = 0; l < lanes; ++l) {
        if (!panels.is_observed(t, l) || !panels.is_observed(t - 1, l)) continue;
        block.rows.push_back(t);
        block.lanes.push_back(l);
      }
    }
    // The deviations of the rows before the block's rows, each computed once for all its samples.
    block.first_row = first - 1;
    const std::size_t span_rows = last - first;
    block.primary_deviations.resize(forecasting::checked_product(span_rows, lanes));
    block.secondary_deviations.resize(span_rows * lanes);
    for (std::size_t t = first; t < last; ++t) {
      const std::size_t offset = (t - first) * lanes;
      lane_deviations(panels.log_primary[t - 1], primary_means, panels.observed_row(t - 1).data(),
                      std::span<double>(block.primary_deviations).subspan(offset, lanes));
      lane_deviations(panels.log_secondary[t - 1], secondary_means, nullptr,
                      std::span<double>(block.secondary_deviations).subspan(offset, lanes));
    }
    const std::size_t n = block.rows.size();
    block.features.resize(forecasting::checked_product(n, kOwnFeatures));
    block.primary_targets.resize(n);
    block.secondary_targets.resize(n);
    const std::size_t chunks = (n + kBuildChunk - 1) / kBuildChunk;
    forecasting::run_indexed_tasks(chunks, [&](std::size_t c) {
      for (std::size_t i = c * kBuildChunk; i < std::min(n, (c + 1) * kBuildChunk); ++i) build(block, i);
    });
  };
  // Every epoch visits the same blocks in the same order.
  Block blocks[2];
  std::size_t current = 0;
  fill(blocks[current], 0);
  for (std::uint64_t epoch = 0; epoch < config.head_epochs; ++epoch) {
    for (std::size_t s = 0; s < spans.size(); ++s) {
      const bool more = s + 1 < spans.size() || epoch + 1 < config.head_epochs;
      const std::size_t following = s + 1 < spans.size() ? s + 1 : 0;
      forecasting::run_indexed_tasks(2, [&](std::size_t task) {
        if (task == 0) {
          train(blocks[current]);
        } else if (more) {
          fill(blocks[1 - current], following);
        }
      });
      current = 1 - current;
    }
  }

  JointMarketHeads heads;
  const auto column = [&](std::size_t h) {
    std::vector<double> out(width);
    for (std::size_t j = 0; j < width; ++j) out[j] = weights[j * stride + h];
    return out;
  };
  heads.primary_huber = column(0);
  heads.secondary_huber = column(1);
  for (std::size_t k = 0; k < levels; ++k) {
    heads.primary_quantiles.push_back(column(2 + 2 * k));
    heads.secondary_quantiles.push_back(column(3 + 2 * k));
  }
  return heads;
}

}  // namespace vantrel::geo_st::market

#include "joint_heads.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "vantrel/forecasting/engine_support.hpp"
#include "vantrel/geo_st/error.hpp"

namespace vantrel::geo_st::market {

namespace {

constexpr double kL1Pull = 1e-5;
// One-step samples whose features are built together before the heads consume them: the features
// never change between epochs, but rebuilding them per block costs less than a panel-sized store.
// A block holds only each sample's own features; the calendar and kernel rows are read where they
// lie, so the buffers stay small beside the panels.
constexpr std::size_t kBlockSamples = 512;
// Blocks trained in one step while the next step's are built.
constexpr std::size_t kBankBlocks = 8;

// Heads updated together: one vector of V doubles, element-wise IEEE operations like the scalar
// ones, so every head's numbers are those of a head trained alone, whatever V. Vectors live in
// plain double arrays and are read and written unaligned. Eight heads fill one vector where the
// machine has 512-bit registers; elsewhere four do.
template <std::size_t V>
struct HeadVector;
template <>
struct HeadVector<4> {
  typedef double Group __attribute__((vector_size(4 * sizeof(double)), aligned(sizeof(double))));
  typedef std::int64_t Mask __attribute__((vector_size(4 * sizeof(double)), aligned(sizeof(double))));
};
template <>
struct HeadVector<8> {
  typedef double Group __attribute__((vector_size(8 * sizeof(double)), aligned(sizeof(double))));
  typedef std::int64_t Mask __attribute__((vector_size(8 * sizeof(double)), aligned(sizeof(double))));
};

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
  std::vector<std::size_t> rows;
  std::vector<std::size_t> lanes;
  std::vector<double> features;
  std::vector<double> primary_targets;
  std::vector<double> secondary_targets;
  // The deviations of every lane at the row before the one being built (and a 0.0 after them),
  // and every lane's relationship terms over them.
  std::vector<double> primary_deviations;
  std::vector<double> secondary_deviations;
  std::vector<double> related_primary;
  std::vector<double> related_secondary;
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
template <std::size_t V>
struct GroupKinds {
  typename HeadVector<V>::Mask secondary;  // all bits set where the head learns the secondary residual
  typename HeadVector<V>::Mask huber;      // likewise for the Huber loss
  typename HeadVector<V>::Mask active;     // likewise for a head, clear for the padding of the last group
  typename HeadVector<V>::Group above;     // pinball gradient above the target: 1 - level
  typename HeadVector<V>::Group below;     // and at or below it: -level
};

// The heads' weights and work space, and a block of samples to train them on.
template <std::size_t V>
struct HeadPass {
  using Group = typename HeadVector<V>::Group;
  Group* weights;   // width x groups
  Group* sums;      // groups
  Group* gradient;  // groups
  std::size_t groups;
  std::size_t calendar_width;
  std::size_t kernel_width;
  const GroupKinds<V>* kinds;  // groups
  double delta;
  double rate;
  const double* features;               // samples x kOwnFeatures
  const std::vector<double>* calendar;  // per frame row
  const double* kernel;                 // lanes x kernel_width
  const std::size_t* rows;
  const std::size_t* lanes;
  const double* primary_targets;
  const double* secondary_targets;
  std::size_t samples;
};

// The element-wise steps on a group of V heads: one weight moved by a sample (the L1 pull of its
// sign bit plus the gradient step, the moved weight also handed back in `moved`, so that the next
// use need not read it from memory again), and a product added to a running sum. The sums chain
// one addition per feature, and that chain, not the number of instructions, sets the pace.
template <std::size_t V>
struct WeightSteps {
  using Group = typename HeadVector<V>::Group;
  using Mask = typename HeadVector<V>::Mask;
  static void move(Group& weight, const Group& step, double x, double rate, Group& moved) {
    const Mask sign_mask = Mask{} + std::numeric_limits<std::int64_t>::min();
    const Mask pull_bits = Mask{} + std::bit_cast<std::int64_t>(kL1Pull);
    const Group old = weight;
    const Group pull = reinterpret_cast<Group>((reinterpret_cast<Mask>(old) & sign_mask) | pull_bits);
    moved = old - rate * (pull + step * x);
    weight = moved;
  }
  static void add_product(Group& sum, const Group& value, double x) { sum += value * x; }
};

// A group's gradients at predictions `p`: the Huber gradient clamps p - target to [-delta, delta]
// as std::clamp does (NaN passes through); the pinball gradient takes its upper branch above the
// target or where the two are not comparable (NaN). Padding heads get 0.
template <std::size_t V>
inline void group_gradient(const GroupKinds<V>& kind, const typename HeadVector<V>::Group& p, double primary_target,
                           double secondary_target, double delta, typename HeadVector<V>::Group& out) {
  using Group = typename HeadVector<V>::Group;
  const Group target = kind.secondary ? Group{} + secondary_target : Group{} + primary_target;
  const Group low = Group{} - delta;
  const Group high = Group{} + delta;
  const Group d = p - target;
  const Group raised = d < low ? low : d;
  const Group huber = high < raised ? high : raised;
  const Group pinball = p <= target ? kind.below : kind.above;
  const Group g = kind.huber ? huber : pinball;
  out = kind.active ? g : Group{};
}

// Weights [0, count) of every group moved by a sample of features `x`, each moved weight's
// product with `x_next` added to the running sums in feature order; `w` advances past them.
template <std::size_t V, std::size_t Groups>
inline void update_segment(typename HeadVector<V>::Group*& w, std::size_t n, const typename HeadVector<V>::Group* steps,
                           const double* x, const double* x_next, std::size_t count, double rate,
                           typename HeadVector<V>::Group* sums) {
  for (std::size_t j = 0; j < count; ++j, w += n) {
    const double xj = x[j];
    const double xn = x_next[j];
#pragma GCC unroll 4
    for (std::size_t h = 0; h < n; ++h) {
      typename HeadVector<V>::Group moved;
      WeightSteps<V>::move(w[h], steps[h], xj, rate, moved);
      WeightSteps<V>::add_product(sums[h], moved, xn);
    }
  }
}

// The products of weights [0, count) with `x` added to the running sums in feature order.
template <std::size_t V, std::size_t Groups>
inline void add_segment(const typename HeadVector<V>::Group*& w, std::size_t n, const double* x, std::size_t count,
                        typename HeadVector<V>::Group* sums) {
  for (std::size_t j = 0; j < count; ++j, w += n) {
    const double xj = x[j];
#pragma GCC unroll 4
    for (std::size_t h = 0; h < n; ++h) WeightSteps<V>::add_product(sums[h], w[h], xj);
  }
}

template <std::size_t V, std::size_t Groups>
inline void update_segment_last(typename HeadVector<V>::Group*& w, std::size_t n,
                                const typename HeadVector<V>::Group* steps, const double* x, std::size_t count,
                                double rate) {
  for (std::size_t j = 0; j < count; ++j, w += n) {
    const double xj = x[j];
#pragma GCC unroll 4
    for (std::size_t h = 0; h < n; ++h) {
      typename HeadVector<V>::Group moved;
      WeightSteps<V>::move(w[h], steps[h], xj, rate, moved);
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
template <std::size_t V, std::size_t Groups>
inline void train_samples(const HeadPass<V>& pass) {
  using Group = typename HeadVector<V>::Group;
  if (pass.samples == 0) return;
  const std::size_t n = Groups == 0 ? pass.groups : Groups;
  const std::size_t calendar_width = pass.calendar_width;
  const std::size_t kernel_width = pass.kernel_width;
  const double rate = pass.rate;
  const double delta = pass.delta;
  Group local_sums[Groups == 0 ? 1 : Groups];
  Group local_steps[Groups == 0 ? 1 : Groups];
  Group* sums = Groups == 0 ? pass.sums : local_sums;
  Group* steps = Groups == 0 ? pass.gradient : local_steps;
  const auto segments = [&](std::size_t i) {
    return FeatureSegments{pass.features + i * kOwnFeatures,
                           calendar_width == 0 ? nullptr : pass.calendar[pass.rows[i]].data(),
                           pass.kernel + pass.lanes[i] * kernel_width};
  };

  FeatureSegments phi = segments(0);
#pragma GCC unroll 4
  for (std::size_t h = 0; h < n; ++h) sums[h] = Group{};
  {
    const Group* w = pass.weights;
    add_segment<V, Groups>(w, n, phi.own, kOwnFeatures, sums);
    add_segment<V, Groups>(w, n, phi.calendar, calendar_width, sums);
    add_segment<V, Groups>(w, n, phi.kernel, kernel_width, sums);
  }
  for (std::size_t i = 0; i < pass.samples; ++i) {
    const double primary_target = pass.primary_targets[i];
    const double secondary_target = pass.secondary_targets[i];
#pragma GCC unroll 4
    for (std::size_t h = 0; h < n; ++h) {
      group_gradient<V>(pass.kinds[h], sums[h], primary_target, secondary_target, delta, steps[h]);
    }
    Group* w = pass.weights;
    if (i + 1 < pass.samples) {
      const FeatureSegments next = segments(i + 1);
#pragma GCC unroll 4
      for (std::size_t h = 0; h < n; ++h) sums[h] = Group{};
      update_segment<V, Groups>(w, n, steps, phi.own, next.own, kOwnFeatures, rate, sums);
      update_segment<V, Groups>(w, n, steps, phi.calendar, next.calendar, calendar_width, rate, sums);
      update_segment<V, Groups>(w, n, steps, phi.kernel, next.kernel, kernel_width, rate, sums);
      phi = next;
    } else {
      update_segment_last<V, Groups>(w, n, steps, phi.own, kOwnFeatures, rate);
      update_segment_last<V, Groups>(w, n, steps, phi.calendar, calendar_width, rate);
      update_segment_last<V, Groups>(w, n, steps, phi.kernel, kernel_width, rate);
    }
  }
}

template <std::size_t V>
inline void train_groups(const HeadPass<V>& pass) {
  switch (pass.groups) {
    case 1:
      return train_samples<V, 1>(pass);
    case 2:
      return train_samples<V, 2>(pass);
    case 3:
      return train_samples<V, 3>(pass);
    case 4:
      return train_samples<V, 4>(pass);
    default:
      return train_samples<V, 0>(pass);
  }
}

// A block of samples through every head, four heads to a vector. Compiled for the wider vector
// units as well as for the baseline, picked when the program loads; without fused multiply-adds
// the arithmetic, and so every bit of the result, is the same in each. Every helper above is
// compiled into the entry points (flattened), so that the running sums can stay in registers.
[[gnu::target_clones("avx2", "default"), gnu::flatten]] void train_block(const HeadPass<4>& pass) {
  train_groups<4>(pass);
}

// The same, eight heads to a 512-bit vector: half the instructions of two four-head vectors, and
// the same bits. Left out of the address checks: a checked build may move its 512-bit values to a
// stack frame of the checker's that is not aligned for them. The checked build still runs the same
// code through the four-head entry above (HeadVectors::Four).
[[gnu::target("avx512f"), gnu::flatten, gnu::no_sanitize_address]] void train_block_wide(const HeadPass<8>& pass) {
  train_groups<8>(pass);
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
  out[0] = 1.0;
  out[1] = primary_deviations[lane];
  out[2] = context.terms.sum(lane, primary_deviations, slot);
  out[3] = secondary_deviations[lane];
  out[4] = context.terms.sum(lane, secondary_deviations, slot);
  out[5] = mix.value_or(0.0);
  std::size_t k = kOwnFeatures;
  for (const double v : calendar_row) out[k++] = v;
  if (lane < context.kernel.size()) {
    for (const float v : context.kernel[lane]) out[k++] = static_cast<double>(v);
  }
}

JointMarketHeads fit_joint_market_heads(const FrameView& frame, const Panels& panels, const FeatureContext& context,
                                        std::span<const double> primary_means, std::span<const double> secondary_means,
                                        const BaseTerms& base, const MarketStructureConfig& config,
                                        HeadVectors vectors) {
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

  // The heads side by side: weight j of head h at [j * stride + h], heads padded to whole
  // vectors, so that one pass over a sample's features updates every head. Each head still sums
  // its dot product and takes its updates in feature order, exactly as if trained alone.
  const std::size_t levels = config.quantile_levels.size();
  const std::size_t count = 2 + 2 * levels;
  // Eight heads to a vector only where a 512-bit vector holds more than one group of four would.
  const bool wide = vectors == HeadVectors::Widest && count > 4 && __builtin_cpu_supports("avx512f");
  const std::size_t lanes_per_group = wide ? 8 : 4;
  const std::size_t groups = (count + lanes_per_group - 1) / lanes_per_group;
  const std::size_t stride = groups * lanes_per_group;
  std::vector<double> weights(forecasting::checked_product(width, stride), 0.0);
  std::vector<HeadKind> kinds(stride);
  kinds[0] = {false, true, 0.0};
  kinds[1] = {true, true, 0.0};
  for (std::size_t k = 0; k < levels; ++k) {
    kinds[2 + 2 * k] = {false, false, config.quantile_levels[k]};
    kinds[3 + 2 * k] = {true, false, config.quantile_levels[k]};
  }

  const double local = config.local_strength;
  const double graph = config.graph_strength;
  const double delta = config.huber_delta;
  const double rate = config.head_learning_rate;
  const RowTerms row_terms(context.terms, lanes, vectors == HeadVectors::Widest);
  // The calendar's part of each row's base, the same for every lane of the row.
  std::vector<double> primary_calendar(rows), secondary_calendar(rows);
  for (std::size_t t = 0; t < rows; ++t) {
    primary_calendar[t] = dot_shorter(base.primary_calendar_weights, frame.calendar[t]);
    secondary_calendar[t] = dot_shorter(base.secondary_calendar_weights, frame.calendar[t]);
  }

  // Blocks of whole rows holding at least kBlockSamples samples; their features are built while
  // the heads train on the block before.
  struct Span {
    std::size_t first, last, samples;
  };
  std::vector<Span> spans;
  std::size_t largest = 0;
  for (std::size_t first = 1; first < rows;) {
    std::size_t last = first;
    std::size_t samples = 0;
    while (last < rows && samples < kBlockSamples) {
      for (std::size_t l = 0; l < lanes; ++l) samples += panels.is_observed(last, l) && panels.is_observed(last - 1, l);
      ++last;
    }
    spans.push_back({first, last, samples});
    largest = std::max(largest, samples);
    first = last;
  }
  // The samples of block `index` with their own features and the residuals of the structural base,
  // row by row from the deviations of the row before.
  const auto fill = [&](Block& block, std::size_t index) {
    const auto [first, last, samples] = spans[index];
    block.rows.resize(samples);
    block.lanes.resize(samples);
    block.features.resize(forecasting::checked_product(samples, kOwnFeatures));
    block.primary_targets.resize(samples);
    block.secondary_targets.resize(samples);
    block.primary_deviations.assign(lanes + 1, 0.0);
    block.secondary_deviations.assign(lanes + 1, 0.0);
    block.related_primary.resize(row_terms.padded_lanes());
    block.related_secondary.resize(row_terms.padded_lanes());
    const std::span<double> primary_deviations = std::span<double>(block.primary_deviations).first(lanes);
    const std::span<double> secondary_deviations = std::span<double>(block.secondary_deviations).first(lanes);
    std::size_t i = 0;
    for (std::size_t t = first; t < last; ++t) {
      const std::uint8_t* observed = panels.observed_row(t).data();
      const std::uint8_t* before = panels.observed_row(t - 1).data();
      lane_deviations(panels.log_primary[t - 1], primary_means, before, primary_deviations);
      lane_deviations(panels.log_secondary[t - 1], secondary_means, nullptr, secondary_deviations);
      const std::size_t slot = weekly_slot(frame.timestamps[t]);
      row_terms.sums(block.primary_deviations.data(), block.secondary_deviations.data(), slot,
                     block.related_primary.data(), block.related_secondary.data());
      // Plain pointers: the stores below would otherwise make the compiler read every vector's
      // buffer address again for each sample.
      const double* weekly_p = base.weekly_primary[slot].data();
      const double* weekly_s = base.weekly_secondary[slot].data();
      const double* log_p = panels.log_primary[t].data();
      const double* log_s = panels.log_secondary[t].data();
      const double* own_p = block.primary_deviations.data();
      const double* own_s = block.secondary_deviations.data();
      const double* related_p = block.related_primary.data();
      const double* related_s = block.related_secondary.data();
      const double* means_p = primary_means.data();
      const double* means_s = secondary_means.data();
      const double* couplings = base.cross_target_couplings.data();
      const double calendar_p = primary_calendar[t];
      const double calendar_s = secondary_calendar[t];
      double* features = block.features.data();
      double* targets_p = block.primary_targets.data();
      double* targets_s = block.secondary_targets.data();
      std::size_t* sample_rows = block.rows.data();
      std::size_t* sample_lanes = block.lanes.data();
      for (std::size_t l = 0; l < lanes; ++l) {
        if (!observed[l] || !before[l]) continue;
        const double own_primary = own_p[l];
        const double own_secondary = own_s[l];
        const double related_primary = related_p[l];
        const double related_secondary = related_s[l];
        double* own = features + i * kOwnFeatures;
        own[0] = 1.0;
        own[1] = own_primary;
        own[2] = related_primary;
        own[3] = own_secondary;
        own[4] = related_secondary;
        own[5] = frame.mix ? frame.mix_first(t, l) : 0.0;
        const double base_p = means_p[l] + weekly_p[l] + local * own_primary + graph * related_primary + calendar_p;
        const double base_s = means_s[l] + weekly_s[l] + local * own_secondary + graph * related_secondary +
                              calendar_s + couplings[l] * own_primary;
        targets_p[i] = log_p[l] - base_p;
        targets_s[i] = log_s[l] - base_s;
        sample_rows[i] = t;
        sample_lanes[i] = l;
        ++i;
      }
    }
  };

  // Every head over every block in order, every epoch visiting the same blocks in the same order.
  const auto train_all = [&]<std::size_t V>(std::integral_constant<std::size_t, V>) {
    using Group = typename HeadVector<V>::Group;
    std::vector<GroupKinds<V>> group_kinds(groups);
    for (std::size_t h = 0; h < stride; ++h) {
      GroupKinds<V>& g = group_kinds[h / V];
      const std::size_t e = h % V;
      g.secondary[e] = kinds[h].secondary ? -1 : 0;
      g.huber[e] = kinds[h].huber ? -1 : 0;
      g.active[e] = h < count ? -1 : 0;
      g.above[e] = 1.0 - kinds[h].level;
      g.below[e] = -kinds[h].level;
    }
    std::vector<double> sums(stride), gradient(stride);
    Group* w = reinterpret_cast<Group*>(weights.data());
    const auto train = [&](const Block& block) {
      const HeadPass<V> pass{w,
                             reinterpret_cast<Group*>(sums.data()),
                             reinterpret_cast<Group*>(gradient.data()),
                             groups,
                             calendar_width,
                             kernel_width,
                             group_kinds.data(),
                             delta,
                             rate,
                             block.features.data(),
                             frame.calendar.data(),
                             kernel.data(),
                             block.rows.data(),
                             block.lanes.data(),
                             block.primary_targets.data(),
                             block.secondary_targets.data(),
                             block.rows.size()};
      if constexpr (V == 8) {
        train_block_wide(pass);
      } else {
        train_block(pass);
      }
    };
    // The blocks of every epoch in order, taken a bank at a time: while the heads train on one bank,
    // a second task builds the next into the other. Each step is long beside the cost of handing
    // out its two tasks, and a step whose building task finds no free thread is built by the
    // training's thread after its training; no thread waits on another in between.
    const std::size_t jobs = forecasting::checked_product(spans.size(), config.head_epochs);
    std::vector<Block> banks(2 * kBankBlocks);
    for (Block& b : banks) {
      b.rows.reserve(largest);
      b.lanes.reserve(largest);
      b.features.reserve(forecasting::checked_product(largest, kOwnFeatures));
      b.primary_targets.reserve(largest);
      b.secondary_targets.reserve(largest);
    }
    const auto build_bank = [&](std::size_t bank, std::size_t first_job) {
      for (std::size_t k = 0; k < kBankBlocks && first_job + k < jobs; ++k) {
        fill(banks[bank * kBankBlocks + k], (first_job + k) % spans.size());
      }
    };
    build_bank(0, 0);
    for (std::size_t first_job = 0, bank = 0; first_job < jobs; first_job += kBankBlocks, bank = 1 - bank) {
      forecasting::run_indexed_tasks(2, [&](std::size_t task) {
        if (task == 0) {
          for (std::size_t k = 0; k < kBankBlocks && first_job + k < jobs; ++k) {
            train(banks[bank * kBankBlocks + k]);
          }
        } else if (first_job + kBankBlocks < jobs) {
          build_bank(1 - bank, first_job + kBankBlocks);
        }
      });
    }
  };
  if (wide) {
    train_all(std::integral_constant<std::size_t, 8>{});
  } else {
    train_all(std::integral_constant<std::size_t, 4>{});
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

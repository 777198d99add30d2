#pragma once

// Which lanes each lane listens to: candidates from a shared origin, a shared destination, the
// reverse lane and expert priors, scored by seven kinds of evidence, cut to the best top_k and
// weighted; and the relationship term those weights feed into every forecast step.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "frame_view.hpp"
#include "panels.hpp"
#include "vantrel/geo_st/market/records.hpp"

namespace vantrel::geo_st::market {

using RelationshipSet = std::vector<std::vector<MarketRelationship>>;
using KernelRows = std::span<const std::vector<float>>;

// One relationship list per lane, in lane order, best first. Fails with "unknown expert source" or
// "unknown expert target" for a prior naming no lane. Lanes are scored in parallel.
RelationshipSet find_market_relationships(const FrameView& frame, const Panels& panels,
                                          const std::vector<double>& primary_means, double correlation_floor,
                                          std::uint64_t top_k, std::optional<KernelRows> kernel);

// The one-pass correlation of two lanes' residuals over their jointly observed rows (0 with two or
// fewer, or a degenerate spread).
double pair_residual_correlation(const Panels& panels, const std::vector<double>& primary_means, std::size_t a,
                                 std::size_t b);

// The seven weekly-slot weights of a kept relationship, from the slot correlations and `overall`.
std::array<double, 7> slot_periodic_weights(const Panels& panels, const std::vector<double>& primary_means,
                                            std::span<const std::int64_t> timestamps, std::size_t source,
                                            std::size_t target, double overall);

// The relationships of a model with their targets resolved to lane indices once (the first lane
// carrying the id) and their weight already scaled by each slot's periodic factor.
class RelationshipTerms {
 public:
  RelationshipTerms(std::span<const std::string> lane_ids, const RelationshipSet& relationships);

  // sum over lane i's relationships of (X[j] - M[j]) x (periodic factor x weight).
  double term(std::size_t lane, std::span<const double> state, std::span<const double> means,
              std::size_t slot) const;
  // The same sum over deviations X - M given per lane (see lane_deviations).
  double sum(std::size_t lane, std::span<const double> deviations, std::size_t slot) const;

 private:
  friend class RowTerms;
  struct Link {
    std::size_t target = 0;
    std::array<double, 7> scaled_weight{};  // periodic factor of the slot x weight
  };
  std::vector<std::size_t> offsets_{0};
  std::vector<Link> links_;
};

// The terms of every lane over whole rows of deviations at once, as the heads' training takes
// them for every sample of every epoch. Each lane's links are padded to the longest list with links
// of weight 0 to an extra deviation of 0: a sum that starts at +0.0 is never -0.0, so adding the
// padding's +0.0 leaves it as it is, and every lane takes the same number of steps. Lanes are
// taken eight at a time where the machine has 512-bit vectors, unless `eight_lanes` is false (one
// at a time; the same sums).
class RowTerms {
 public:
  RowTerms(const RelationshipTerms& terms, std::size_t lanes, bool eight_lanes = true);

  // The length of the lists sums() writes: the lanes rounded up to a multiple of eight.
  std::size_t padded_lanes() const { return (lanes_ + kGroup - 1) / kGroup * kGroup; }

  // out[l] = sum(l, deviations, slot) for both lists and every lane (0.0 for the lanes of the
  // padding); the lists hold one deviation per lane and then a 0.0.
  void sums(const double* first, const double* second, std::size_t slot, double* first_out,
            double* second_out) const;

 private:
  static constexpr std::size_t kGroup = 8;
  // Link k of lane l, the lanes of a group of eight side by side.
  std::size_t cell(std::size_t lane, std::size_t k) const {
    return ((lane / kGroup) * width_ + k) * kGroup + lane % kGroup;
  }

  std::size_t lanes_ = 0;
  std::size_t width_ = 0;               // links per lane, padding included
  bool wide_ = false;                   // eight lanes at a time
  std::vector<std::int64_t> targets_;   // padded lanes x width
  std::vector<double> weights_;         // 7 slots x padded lanes x width
};

// Per lane, X - M; a lane unobserved in `observed` (when given) at deviation 0, its level. Terms
// summed over these equal the terms over X and M bit for bit.
void lane_deviations(std::span<const double> state, std::span<const double> means, const std::uint8_t* observed,
                     std::span<double> out);

// The relationship term of lane i over state X and means M for the weekly slot of `timestamp`.
double market_relationship_term(const RelationshipTerms& terms, std::size_t lane, std::span<const double> state,
                                std::span<const double> means, std::int64_t timestamp);

}  // namespace vantrel::geo_st::market

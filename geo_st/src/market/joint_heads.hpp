#pragma once

// The joint heads: linear corrections, over one feature vector per lane and step, of what the
// structural one-step base (level, weekly, own and related deviations, calendar, coupling) leaves
// over. A Huber head per target and a pinball head per quantile level and target. A related lane
// unobserved at the step before enters the terms at deviation 0, its level.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "frame_view.hpp"
#include "panels.hpp"
#include "relationships.hpp"
#include "vantrel/geo_st/market/records.hpp"

namespace vantrel::geo_st::market {

// What the feature vectors are built from besides the lanes' deviations.
struct FeatureContext {
  const RelationshipTerms& terms;
  KernelRows kernel;  // one row per lane, or empty
};

// The number of features of lane `lane` with a calendar row of `calendar_width` values.
std::size_t joint_head_width(const FeatureContext& context, std::size_t lane, std::size_t calendar_width);

// The features of a lane that neither its step's calendar row nor its kernel row gives.
inline constexpr std::size_t kOwnFeatures = 6;

// The features of `lane` for a step of weekly slot `slot`, from the deviations of every lane's
// primary and secondary states of the step before (lane_deviations): 1, own primary deviation,
// primary relationship term, own secondary deviation, secondary relationship term, the lane's mix
// value (0 without), the step's calendar row, the lane's kernel row. `out` holds joint_head_width
// values.
void joint_head_features(const FeatureContext& context, std::size_t lane, std::span<const double> primary_deviations,
                         std::span<const double> secondary_deviations, std::size_t slot,
                         std::span<const double> calendar_row, std::optional<double> mix, std::span<double> out);

// The terms of the structural base the heads correct.
struct BaseTerms {
  std::span<const std::vector<double>> weekly_primary;
  std::span<const std::vector<double>> weekly_secondary;
  std::span<const double> primary_calendar_weights;
  std::span<const double> secondary_calendar_weights;
  std::span<const double> cross_target_couplings;
};

// The vectors the heads train on: eight heads to a vector where the machine has 512-bit registers
// (four elsewhere, and the features built one lane at a time), or four everywhere. Both give the
// same bits; the tests run each.
enum class HeadVectors { Widest, Four };

// Trains the heads from zero over every one-step pair observed at both steps, `head_epochs`
// times in a fixed order. Fails with "market joint heads require at least one observed one-step
// training target". The heads are independent of each other and train side by side.
JointMarketHeads fit_joint_market_heads(const FrameView& frame, const Panels& panels, const FeatureContext& context,
                                        std::span<const double> primary_means, std::span<const double> secondary_means,
                                        const BaseTerms& base, const MarketStructureConfig& config,
                                        HeadVectors vectors = HeadVectors::Widest);

// The dot product over the shorter of the two lists, in index order.
double dot_shorter(std::span<const double> a, std::span<const double> b);

}  // namespace vantrel::geo_st::market

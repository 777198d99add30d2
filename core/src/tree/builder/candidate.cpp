#include "vantrel/core/tree/builder/candidate.hpp"

#include <algorithm>
#include <cmath>

namespace vantrel::core {

namespace {
bool is_two_coordinate(const Split& s) { return s.is<Split::Diagonal2D>() || s.is<Split::Gaussian2D>(); }
}  // namespace

double periodic_interval_width(const Split::PeriodicInterval& interval) {
  double w = std::fmod(interval.end - interval.start, interval.period);
  if (w < 0.0) w += std::fabs(interval.period);
  return w;
}

bool candidate_beats(const Split& split, double gain, const Split* best_split, double best_gain) {
  if (best_split == nullptr) return true;
  if (is_two_coordinate(split) && !is_two_coordinate(*best_split)) {
    return gain > best_gain + 0.1 * std::max(std::fabs(best_gain), 1e-12);
  }
  if (gain > best_gain + 1e-12) return true;
  if (std::fabs(gain - best_gain) <= 1e-12) {
    const auto* c = split.as<Split::PeriodicInterval>();
    const auto* b = best_split->as<Split::PeriodicInterval>();
    if (c && b) return periodic_interval_width(*b) - 1e-12 > periodic_interval_width(*c);
  }
  return false;
}

void keep_better_candidate(std::optional<SplitCandidate>& best, SplitCandidate&& candidate) {
  const bool wins = best ? candidate_beats(candidate.split, candidate.gain, &best->split, best->gain)
                         : true;
  if (wins) best = std::move(candidate);
}

}  // namespace vantrel::core

#pragma once

// The points of a reference signal as the discrete states of a hidden path: each row of a sequence
// sits at one point, its target is the point's signal plus Student-t noise, and moving between
// points costs in proportion to the squared axis distance. Decoded as the most probable path
// (Viterbi, with a second-difference smoothness term) or, per row, as the posterior mean of the
// axis (forward-backward, first-order moves only). Both validate the series, the reference and the
// configuration first and then cannot fail; failures throw core::ModelError (invalid input).

#include <string>
#include <vector>

#include "vantrel/forecasting/sequence/records.hpp"

namespace vantrel::forecasting {

struct ReferencePathPoint {
  std::string row_id;
  double position = 0.0;
  double axis = 0.0;
  double signal = 0.0;

  friend bool operator==(const ReferencePathPoint&, const ReferencePathPoint&) = default;
};

struct ReferencePathResult {
  std::vector<ReferencePathPoint> points;  // one per row, prediction suffix included
  double score = 0.0;

  friend bool operator==(const ReferencePathResult&, const ReferencePathResult&) = default;
};

// The path of least total cost; the score is that cost (lower is better). Ties go to lower state
// indices.
ReferencePathResult sequence_reference_path_viterbi(const SequenceSeries& series, const ReferenceSignal& reference,
                                                    const ReferencePathConfig& config);

// Per row the posterior-mean axis (within the reference range) and the signal read there; score 0.
ReferencePathResult sequence_reference_path_posterior_mean(const SequenceSeries& series,
                                                           const ReferenceSignal& reference,
                                                           const ReferencePathConfig& config);

}  // namespace vantrel::forecasting

#pragma once

// A sequence explained as a hidden position on a reference curve moving at a slowly changing rate:
// the state (axis a, rate r), each target the reference read at a plus noise, an optional auxiliary
// rate observing r. Tracked along the rows by an extended Kalman filter, an unscented variant, a
// Rauch-Tung-Striebel smoother and a continuation over the rows without targets. Every operation
// validates the series, the reference and the configuration first. Failures throw
// core::ModelError (invalid input).

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/forecasting/sequence/records.hpp"

namespace vantrel::forecasting {

using SequenceCovariance = std::array<std::array<double, 2>, 2>;  // [[P_aa, P_ar], [P_ra, P_rr]]

struct SequenceStateSpacePoint {
  std::string row_id;
  double position = 0.0;
  std::optional<double> observed;
  double predicted_axis = 0.0;  // within the reference range
  double predicted_rate = 0.0;
  double predicted_signal = 0.0;
  SequenceCovariance covariance{};
  std::optional<double> innovation;           // present when the row's target updated the state
  std::optional<double> innovation_variance;  // present with it

  friend bool operator==(const SequenceStateSpacePoint&, const SequenceStateSpacePoint&) = default;
};

struct SequenceStateSpaceResult {
  std::vector<SequenceStateSpacePoint> points;
  double log_likelihood = 0.0;

  friend bool operator==(const SequenceStateSpaceResult&, const SequenceStateSpaceResult&) = default;
};

// The extended filter, smoothed when `smooth`: one point per row. "signal innovation variance must
// be finite and positive", "rate innovation variance must be finite and positive", and for the
// smoother "RTS predicted covariance must be finite", "RTS predicted covariance must be symmetric
// positive definite", "RTS predicted covariance must be positive definite and well-conditioned".
SequenceStateSpaceResult sequence_state_space_filter(const SequenceSeries& series, const ReferenceSignal& reference,
                                                     const SequenceStateSpaceConfig& config, bool smooth);

SequenceStateSpaceResult sequence_forward_ekf(const SequenceSeries& series, const ReferenceSignal& reference,
                                              const SequenceStateSpaceConfig& config);
SequenceStateSpaceResult sequence_rts_smoother(const SequenceSeries& series, const ReferenceSignal& reference,
                                               const SequenceStateSpaceConfig& config);
// The filter's points of the prediction suffix only, with log-likelihood 0.
SequenceStateSpaceResult sequence_missing_target_continuation(const SequenceSeries& series,
                                                              const ReferenceSignal& reference,
                                                              const SequenceStateSpaceConfig& config);
// The filter with the unscented signal update: one point per row.
SequenceStateSpaceResult sequence_ukf_reference(const SequenceSeries& series, const ReferenceSignal& reference,
                                                const SequenceStateSpaceConfig& config);

enum class SequenceStateSpaceMethod { Ekf, Ukf, Rts, Continuation };

// "ekf"/"forward_ekf", "ukf"/"ukf_reference", "rts"/"rts_smoother", "continuation"/
// "missing_target_continuation", matched exactly; any other text fails with "unknown sequence
// state-space method {}" (the text quoted with escapes).
SequenceStateSpaceMethod parse_sequence_state_space_method(std::string_view method);

SequenceStateSpaceResult sequence_state_space(SequenceStateSpaceMethod method, const SequenceSeries& series,
                                              const ReferenceSignal& reference, const SequenceStateSpaceConfig& config);

}  // namespace vantrel::forecasting

#pragma once

// Sequences: short tracked series whose leading rows carry an observed target (the known prefix)
// and whose remaining rows carry none (the prediction suffix), and reference signals: curves given
// by points at strictly increasing axis values. This header holds the records the sequence tools
// read and return, their validation (every check before any computation, first failure wins) and
// the three readings of a reference signal the filters and decoders share. Failures throw
// core::ModelError (invalid input).

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::forecasting {

struct SequenceRow {
  std::string row_id;
  double position = 0.0;
  std::optional<double> target;            // present on the known prefix only
  std::optional<double> reference_axis;    // only the first row's is used (initial axis)
  std::optional<double> reference_signal;  // validated, used by no computation
  std::optional<double> auxiliary_rate;    // observes the axis' rate of change

  friend bool operator==(const SequenceRow&, const SequenceRow&) = default;
};

struct SequenceSeries {
  std::string series_id;
  std::vector<SequenceRow> rows;

  friend bool operator==(const SequenceSeries&, const SequenceSeries&) = default;
};

struct SequenceFrame {
  std::vector<SequenceSeries> series;

  friend bool operator==(const SequenceFrame&, const SequenceFrame&) = default;
};

// At axis[k] the expected signal is signal[k]; the points double as the states of path decoding.
struct ReferenceSignal {
  std::vector<double> axis;
  std::vector<double> signal;

  friend bool operator==(const ReferenceSignal&, const ReferenceSignal&) = default;
};

struct SequenceStateSpaceConfig {
  double initial_axis_variance = 1.0;
  double initial_rate_variance = 1.0;
  double axis_process_variance = 0.001;
  double rate_process_variance = 0.001;
  double signal_observation_variance = 0.01;
  std::optional<double> rate_observation_variance;  // absent: auxiliary rates are ignored
  double sigma_point_alpha = 0.001;
  double sigma_point_beta = 2.0;
  double sigma_point_kappa = 0.0;

  friend bool operator==(const SequenceStateSpaceConfig&, const SequenceStateSpaceConfig&) = default;
};

struct ReferencePathConfig {
  double emission_scale = 1.0;
  double student_t_df = 4.0;
  double transition_penalty = 0.01;
  double smoothness_penalty = 0.0;
  double start_penalty = 0.0;
  std::optional<double> start_axis;

  friend bool operator==(const ReferencePathConfig&, const ReferencePathConfig&) = default;
};

// One value (a prediction or an actual) of one row; rows are identified by (series_id, row_id).
struct SequenceCandidatePrediction {
  std::string series_id;
  std::string row_id;
  double value = 0.0;

  friend bool operator==(const SequenceCandidatePrediction&, const SequenceCandidatePrediction&) = default;
};

struct SequenceCandidate {
  std::string name;
  std::vector<SequenceCandidatePrediction> predictions;

  friend bool operator==(const SequenceCandidate&, const SequenceCandidate&) = default;
};

struct SequenceGroupPrediction {
  std::string group_id;
  std::string row_id;
  double actual = 0.0;
  double prediction = 0.0;

  friend bool operator==(const SequenceGroupPrediction&, const SequenceGroupPrediction&) = default;
};

// The material of one out-of-fold step: the held-out group's actuals and every candidate's
// predictions for them, from models trained on the listed groups.
struct SequenceOofFold {
  std::string validation_group_id;
  std::vector<std::string> train_group_ids;
  std::vector<SequenceCandidatePrediction> actuals;
  std::vector<SequenceCandidate> candidates;

  friend bool operator==(const SequenceOofFold&, const SequenceOofFold&) = default;
};

// One meta-training row.
struct SequenceOofCandidateRow {
  std::string group_id;
  std::string row_id;
  double actual = 0.0;
  std::map<std::string, double> candidate_predictions;
  std::vector<std::string> train_group_ids;

  friend bool operator==(const SequenceOofCandidateRow&, const SequenceOofCandidateRow&) = default;
};

// "sequence frame requires at least one series", every series as validate_sequence_series, then
// "duplicate sequence series_id '{}'".
void sequence_validate(const SequenceFrame& frame);

// The length of the known prefix. "sequence series_id must be non-empty", "sequence series
// requires at least two rows", per row "sequence row_id must be non-empty", "duplicate sequence
// row_id '{}'", "sequence positions must be finite and strictly ordered", "{} must be finite when
// provided" (sequence targets, reference axes, reference signals, auxiliary rates), "target
// leakage: prediction rows must not contain targets after the known prefix"; then "known prefix must
// be nonempty" and "prediction suffix must be nonempty".
std::size_t validate_sequence_series(const SequenceSeries& series);

// The row ids of the prediction suffix, after validate_sequence_series.
std::vector<std::string> sequence_prediction_row_ids(const SequenceSeries& series);

// "reference signal requires matching axis/signal arrays with at least two points", "reference axis
// and signal values must be finite", "reference axis must be strictly monotonic and deduplicated".
void validate_reference_signal(const ReferenceSignal& reference);

// "{} must be finite and positive" / "{} must be finite and non-negative" naming the key, "sigma_point_kappa
// must be finite", "sigma-point scale alpha^2 * (state_dimension + kappa) must be finite and positive".
void validate_state_space_config(const SequenceStateSpaceConfig& config);

// "{} must be finite and positive", "{} must be finite and non-negative", "{} must be finite when
// provided", naming the key.
void validate_reference_path_config(const ReferencePathConfig& config);

// The signal read at x on a validated reference: linear between points, constant beyond the ends.
double reference_signal_at(const ReferenceSignal& reference, double x);

// The slope there: 0 beyond the ends, else the slope of the segment ending at the first point at or
// after x (the first segment at the first point).
double reference_signal_slope(const ReferenceSignal& reference, double x);

struct InitialSequenceAxis {
  bool inferred = false;  // the first target was spent on placing the axis
  double axis = 0.0;
};

// The first row's reference axis, or the axis of the point whose signal is nearest to its target
// (the lowest index on ties).
InitialSequenceAxis initial_sequence_axis(const SequenceRow& first, const ReferenceSignal& reference);

}  // namespace vantrel::forecasting

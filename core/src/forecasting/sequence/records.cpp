#include "vantrel/forecasting/sequence/records.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <string_view>

#include "vantrel/core/error.hpp"
#include "vantrel/core/utilities.hpp"

namespace vantrel::forecasting {

namespace {

void require_finite_positive(double value, std::string_view key) {
  if (!std::isfinite(value) || !(value > 0.0)) core::throw_invalid_input(std::string(key) + " must be finite and positive");
}

void require_finite_nonnegative(double value, std::string_view key) {
  if (!std::isfinite(value) || !(value >= 0.0)) {
    core::throw_invalid_input(std::string(key) + " must be finite and non-negative");
  }
}

void require_finite_when_provided(const std::optional<double>& value, std::string_view what) {
  if (value && !std::isfinite(*value)) core::throw_invalid_input(std::string(what) + " must be finite when provided");
}

}  // namespace

void sequence_validate(const SequenceFrame& frame) {
  if (frame.series.empty()) core::throw_invalid_input("sequence frame requires at least one series");
  std::set<std::string_view> seen;
  for (const SequenceSeries& series : frame.series) {
    validate_sequence_series(series);
    if (!seen.insert(series.series_id).second) {
      core::throw_invalid_input("duplicate sequence series_id '" + series.series_id + "'");
    }
  }
}

std::size_t validate_sequence_series(const SequenceSeries& series) {
  if (core::is_blank_text(series.series_id)) core::throw_invalid_input("sequence series_id must be non-empty");
  if (series.rows.size() < 2) core::throw_invalid_input("sequence series requires at least two rows");
  std::set<std::string_view> row_ids;
  double previous = -std::numeric_limits<double>::infinity();
  bool suffix_started = false;
  std::size_t known = 0;
  for (const SequenceRow& row : series.rows) {
    if (core::is_blank_text(row.row_id)) core::throw_invalid_input("sequence row_id must be non-empty");
    if (!row_ids.insert(row.row_id).second) core::throw_invalid_input("duplicate sequence row_id '" + row.row_id + "'");
    if (!std::isfinite(row.position) || !(row.position > previous)) {
      core::throw_invalid_input("sequence positions must be finite and strictly ordered");
    }
    previous = row.position;
    require_finite_when_provided(row.target, "sequence targets");
    require_finite_when_provided(row.reference_axis, "sequence reference axes");
    require_finite_when_provided(row.reference_signal, "sequence reference signals");
    require_finite_when_provided(row.auxiliary_rate, "sequence auxiliary rates");
    if (row.target) {
      if (suffix_started) {
        core::throw_invalid_input("target leakage: prediction rows must not contain targets after the known prefix");
      }
      ++known;
    } else {
      suffix_started = true;
    }
  }
  if (known == 0) core::throw_invalid_input("known prefix must be nonempty");
  if (known == series.rows.size()) core::throw_invalid_input("prediction suffix must be nonempty");
  return known;
}

std::vector<std::string> sequence_prediction_row_ids(const SequenceSeries& series) {
  const std::size_t known = validate_sequence_series(series);
  std::vector<std::string> ids;
  ids.reserve(series.rows.size() - known);
  for (std::size_t i = known; i < series.rows.size(); ++i) ids.push_back(series.rows[i].row_id);
  return ids;
}

void validate_reference_signal(const ReferenceSignal& reference) {
  if (reference.axis.size() < 2 || reference.axis.size() != reference.signal.size()) {
    core::throw_invalid_input("reference signal requires matching axis/signal arrays with at least two points");
  }
  double previous = -std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < reference.axis.size(); ++k) {
    if (!std::isfinite(reference.axis[k]) || !std::isfinite(reference.signal[k])) {
      core::throw_invalid_input("reference axis and signal values must be finite");
    }
    if (!(reference.axis[k] > previous)) core::throw_invalid_input("reference axis must be strictly monotonic and deduplicated");
    previous = reference.axis[k];
  }
}

void validate_state_space_config(const SequenceStateSpaceConfig& config) {
  require_finite_positive(config.initial_axis_variance, "initial_axis_variance");
  require_finite_positive(config.initial_rate_variance, "initial_rate_variance");
  require_finite_nonnegative(config.axis_process_variance, "axis_process_variance");
  require_finite_nonnegative(config.rate_process_variance, "rate_process_variance");
  require_finite_positive(config.signal_observation_variance, "signal_observation_variance");
  if (config.rate_observation_variance) {
    require_finite_positive(*config.rate_observation_variance, "rate_observation_variance");
  }
  require_finite_positive(config.sigma_point_alpha, "sigma_point_alpha");
  require_finite_positive(config.sigma_point_beta, "sigma_point_beta");
  if (!std::isfinite(config.sigma_point_kappa)) core::throw_invalid_input("sigma_point_kappa must be finite");
  const double alpha = config.sigma_point_alpha;
  const double scale = alpha * alpha * (2.0 + config.sigma_point_kappa);
  if (!std::isfinite(scale) || !(scale > 0.0)) {
    core::throw_invalid_input("sigma-point scale alpha^2 * (state_dimension + kappa) must be finite and positive");
  }
}

void validate_reference_path_config(const ReferencePathConfig& config) {
  require_finite_positive(config.emission_scale, "emission_scale");
  require_finite_positive(config.student_t_df, "student_t_df");
  require_finite_nonnegative(config.transition_penalty, "transition_penalty");
  require_finite_nonnegative(config.smoothness_penalty, "smoothness_penalty");
  require_finite_nonnegative(config.start_penalty, "start_penalty");
  require_finite_when_provided(config.start_axis, "start_axis");
}

double reference_signal_at(const ReferenceSignal& reference, double x) {
  const std::vector<double>& axis = reference.axis;
  const std::vector<double>& signal = reference.signal;
  if (x <= axis.front()) return signal.front();
  if (x >= axis.back()) return signal.back();
  const std::size_t b = static_cast<std::size_t>(std::lower_bound(axis.begin(), axis.end(), x) - axis.begin());
  return signal[b - 1] + (x - axis[b - 1]) / (axis[b] - axis[b - 1]) * (signal[b] - signal[b - 1]);
}

double reference_signal_slope(const ReferenceSignal& reference, double x) {
  const std::vector<double>& axis = reference.axis;
  const std::vector<double>& signal = reference.signal;
  if (x < axis.front() || x > axis.back()) return 0.0;
  const std::size_t a = static_cast<std::size_t>(std::lower_bound(axis.begin(), axis.end(), x) - axis.begin());
  const std::size_t j = std::clamp<std::size_t>(a, 1, axis.size() - 1);
  return (signal[j] - signal[j - 1]) / (axis[j] - axis[j - 1]);
}

InitialSequenceAxis initial_sequence_axis(const SequenceRow& first, const ReferenceSignal& reference) {
  if (first.reference_axis) return InitialSequenceAxis{false, *first.reference_axis};
  if (!first.target) throw std::logic_error("a validated sequence starts with a target or a reference axis");
  std::size_t nearest = 0;
  double nearest_distance = std::abs(reference.signal[0] - *first.target);
  for (std::size_t k = 1; k < reference.signal.size(); ++k) {
    const double distance = std::abs(reference.signal[k] - *first.target);
    if (distance < nearest_distance) {
      nearest = k;
      nearest_distance = distance;
    }
  }
  return InitialSequenceAxis{true, reference.axis[nearest]};
}

}  // namespace vantrel::forecasting

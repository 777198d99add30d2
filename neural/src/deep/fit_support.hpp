#pragma once

// Pieces every deep fit and prediction shares: column means, the refusal of a fit whose result
// would not survive its own document, and the stored backend resolved again for prediction.

#include <array>
#include <cmath>
#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/neural/deep/kit.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural::detail {

// What a tanh-network fit asks of its backend: dense scoring and the network's training.
inline constexpr std::array network_operations{accel::AcceleratorOperation::Dense,
                                               accel::AcceleratorOperation::TanhMlpTraining};

// Per-column sums in row order, divided by the row count; columns beyond a short row add nothing.
std::vector<double> column_means(FeatureRows rows, std::size_t width);

// A document writes a non-finite number as null, which its reader refuses: a fit that overflowed
// is refused instead, naming the key.
[[noreturn]] void non_finite_fit(std::string_view key);

inline void require_fit_finite(double value, std::string_view key) {
  if (!std::isfinite(value)) non_finite_fit(key);
}
inline void require_fit_finite(std::span<const double> values, std::string_view key) {
  for (const double v : values) require_fit_finite(v, key);
}
inline void require_fit_finite(const std::vector<std::vector<double>>& rows, std::string_view key) {
  for (const auto& row : rows) require_fit_finite(std::span<const double>(row), key);
}
inline void require_fit_finite(const std::map<std::string, double>& values, std::string_view key) {
  for (const auto& [name, v] : values) require_fit_finite(v, key);
}

// The fields every tanh-network artifact holds, checked in their document order.
void require_finite_network(const std::vector<double>& feature_means, const std::vector<double>& feature_weights,
                            double intercept, const std::vector<std::vector<double>>& hidden_weights,
                            const std::vector<double>& hidden_biases, const std::vector<double>& output_weights);

// The selection a stored artifact predicts with: its request resolved again on this machine for
// `operation`, the CPU when this machine cannot serve it.
accel::BackendSelection prediction_backend(const accel::BackendSelection& stored,
                                           accel::AcceleratorOperation operation);

// The model output of every row plus its offset: the tanh network when the artifact has one,
// else its linear weights, on the stored backend resolved again.
std::vector<double> network_or_linear_scores(FeatureRows features, std::span<const double> offsets,
                                             const std::vector<double>& means, const std::vector<double>& weights,
                                             const std::vector<std::vector<double>>& hidden_weights,
                                             const std::vector<double>& hidden_biases,
                                             const std::vector<double>& output_weights,
                                             const accel::BackendSelection& stored);

}  // namespace vantrel::neural::detail

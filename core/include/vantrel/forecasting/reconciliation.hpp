#pragma once

// Forecast reconciliation: base forecasts of every node of a hierarchy replaced by coherent ones
// (every node the sum of its bottom nodes) by deciding a forecast per bottom node and summing
// upwards with S. Six methods decide the bottom forecasts: bottom-up, top-down, middle-out, ordinary
// and weighted least squares, and minimum trace with a shrunk residual covariance. Also the
// proportional allocation of a target total. Failures throw core::ModelError (invalid input).
//
// A forecast matrix is one row per node (node order), one column per horizon step.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/forecasting/hierarchy.hpp"

namespace vantrel::forecasting {

using ForecastMatrix = std::vector<std::vector<double>>;

struct BottomUpReconciliation {};
struct TopDownReconciliation {};
struct MiddleOutReconciliation {
  std::uint64_t level = 0;  // a depth of the hierarchy
};
struct OlsReconciliation {};
struct WlsReconciliation {
  std::vector<double> variances;  // one per node
};
struct MinTraceReconciliation {
  ForecastMatrix residuals;  // one row per node, one column per in-sample observation
  double shrinkage = 0.5;
};

// Method names: "bottom_up", "top_down", "middle_out", "ols", "wls", "min_trace" (also "mint").
using ReconciliationMethod = std::variant<BottomUpReconciliation, TopDownReconciliation, MiddleOutReconciliation,
                                          OlsReconciliation, WlsReconciliation, MinTraceReconciliation>;

// "expected {} forecast rows, got {}", "forecasts must contain at least one horizon", "all forecast
// rows must have the same horizon length", "forecasts must contain only finite values".
void validate_forecast_matrix(const ForecastMatrix& rows, std::size_t expected_rows);

class HierarchicalReconciler {
 public:
  // Resolves the backend (absent: "auto") for the accelerator's dense operation; its failure is the
  // accelerator's message. The method's data is checked by reconcile.
  HierarchicalReconciler(ForecastHierarchy hierarchy, ReconciliationMethod method,
                         std::optional<std::string_view> backend);

  // The coherent matrix: S times the method's bottom forecasts of each step. The base forecasts are
  // checked first, then the method's data. Method failures: "top-down reconciliation requires exactly
  // one hierarchy root", "hierarchy has no nodes at middle-out level {}", "top-down and middle-out
  // allocation bases must be finite and nonnegative", "top-down and middle-out allocation bases must
  // have a positive finite sum", "expected {} reconciliation variances, got {}", "reconciliation
  // variances must be finite and positive", "MinT shrinkage must be finite and between 0 and 1", "MinT
  // residuals require at least two observations", "reconciliation normal equations are singular",
  // "bottom values must be finite" and the accelerator's messages.
  //
  // Middle-out keeps the base forecast of a bottom node shallower than the level (no node of the
  // level lies above it), so totals summed through it keep its contribution.
  ForecastMatrix reconcile(const ForecastMatrix& base_forecasts) const;

  const ForecastHierarchy& hierarchy() const noexcept { return hierarchy_; }
  const ReconciliationMethod& method() const noexcept { return method_; }
  const accel::BackendSelection& backend() const noexcept { return backend_; }

 private:
  ForecastHierarchy hierarchy_;
  accel::BackendSelection backend_;
  ReconciliationMethod method_;
};

// basis = max(value, 0) when the target is not negative, else the values; result k = (basis[k] *
// (target / sum basis)) * gamma + value[k] * (1 - gamma). "proportional reconciliation requires at
// least one base value", "proportional reconciliation target total must be finite", "proportional
// reconciliation gamma must be finite and between 0 and 1", "proportional reconciliation base values
// must be finite", "proportional reconciliation cannot allocate a target total when the allocation
// basis sums to zero".
std::vector<double> forecast_proportional_total_reconciliation(std::span<const double> base_values,
                                                               double target_total, double gamma);

}  // namespace vantrel::forecasting

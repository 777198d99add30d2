#pragma once

// Fitting the conditional-flow head: a ridge regression of the residuals (the location) and one of
// ln(1 + |residual − location|) (the scale) on rows of hidden features, plus the residuals' root
// mean square as the global scale.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/accel/backend.hpp"
#include "vantrel/prob/flow/head.hpp"
#include "vantrel/prob/rows.hpp"

namespace vantrel::prob {

// An absent backend means "auto" (the first available accelerator implementing the dense and
// affine operations). Failures are ProbError.
ConditionalFlowDistributionHead fit_conditional_flow_head(RowsView hidden, std::span<const double> residuals,
                                                          std::span<const double> quantiles, std::uint64_t sample_count,
                                                          std::optional<std::string_view> backend = std::nullopt);

// The fitted head as its compact JSON text.
std::string fit_conditional_flow_json(RowsView hidden, std::span<const double> residuals,
                                      std::span<const double> quantiles, std::uint64_t sample_count,
                                      std::optional<std::string_view> backend = std::nullopt);

// Weights (intercept first) of the least-squares fit of `targets` on [1, row], with 1e-6 added to
// the diagonal of every feature (not the intercept). Rows share the width of the first row.
std::vector<double> fit_ridge_regression(RowsView rows, std::span<const double> targets,
                                         const accel::BackendSelection& selection);

// Gauss–Jordan elimination with partial pivoting on the k × k row-major `matrix`; columns whose
// pivot is below 1e-12 in magnitude are skipped. Both arguments are worked on in place and `rhs`
// ends as the solution.
void solve_gauss_jordan(std::span<double> matrix, std::span<double> rhs);

// weights[0] + Σ_j row[j]·weights[j + 1] per row; on the accelerator only when the selection is
// not "cpu" and rows × features reaches 16384.
std::vector<double> predict_linear_head(RowsView rows, std::span<const double> weights,
                                        const accel::BackendSelection& selection);

}  // namespace vantrel::prob

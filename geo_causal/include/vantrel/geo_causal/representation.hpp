#pragma once

// The invariant representation report: how well a linear outcome model carries over to a region
// it was not trained on, on the raw features and on a region-invariant representation of them
// (each row minus its region's mean feature vector plus the overall mean feature vector). Both
// models are ridge regressions solved in closed form; nothing is trained or drawn at random.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/accel/matrix.hpp"

namespace vantrel::geo_causal {

inline constexpr std::string_view representation_warning =
    "Representation learning does not prove causal identification; use it only as a supplement to an identified "
    "design.";

struct InvariantRepresentationReport {
  std::vector<std::vector<double>> transformed_features;  // the invariant representation, input order
  std::string heldout_region;
  double raw_rmse = 0.0;        // raw-feature model on the held-out rows
  double invariant_rmse = 0.0;  // invariant-feature model on the held-out rows
  double improvement = 0.0;     // raw_rmse - invariant_rmse
  // "domain_adversarial_loss", "invariant_risk_penalty", "representation_smoothness_penalty",
  // "supervised_outcome_loss", "treatment_balance_penalty"
  std::map<std::string, double> losses;
  std::vector<std::string> warnings;  // representation_warning
  std::map<std::string, std::string> metadata;
};

// `features` is rows x width, row-major (callers holding lists of rows convert them with
// accel::matrix_from_rows, which marks a ragged row as non-finite); `regions` holds one label
// per row, compared byte for byte; `backend` absent means "auto" and is resolved for the affine,
// dense and pairwise-distance operations together. Throws GeoCausalError with the validation
// messages, the backend refusal or an accelerator failure.
InvariantRepresentationReport invariant_representation_report(accel::MatrixView<double> features,
                                                              std::span<const double> outcomes,
                                                              std::span<const std::string> regions,
                                                              std::string_view heldout_region,
                                                              std::optional<std::string_view> backend);

// The report as compact JSON: keys in field order, losses and metadata keys ascending.
std::string representation_report_json(accel::MatrixView<double> features, std::span<const double> outcomes,
                                       std::span<const std::string> regions, std::string_view heldout_region,
                                       std::optional<std::string_view> backend);

}  // namespace vantrel::geo_causal

#include <array>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "accelerated.hpp"
#include "representation/steps.hpp"
#include "vantrel/geo_causal/error.hpp"
#include "vantrel/geo_causal/representation.hpp"

namespace vantrel::geo_causal {

namespace {

void validate(accel::MatrixView<double> features, std::span<const double> outcomes,
              std::span<const std::string> regions, std::string_view heldout_region) {
  if (features.values.size() != features.rows * features.cols) {
    throw std::logic_error("feature view does not hold rows x width values");
  }
  if (features.rows == 0 || features.cols == 0) throw_invalid_input("features must be a non-empty matrix");
  if (outcomes.size() != features.rows || regions.size() != features.rows) {
    throw_invalid_input("features, outcomes, and regions must have matching row counts");
  }
  for (const double value : features.values) {
    if (!std::isfinite(value)) throw_invalid_input("feature rows must be finite with fixed width");
  }
  for (const double value : outcomes) {
    if (!std::isfinite(value)) throw_invalid_input("outcomes must be finite");
  }
  std::size_t heldout = 0;
  for (const std::string& region : regions) heldout += region == heldout_region ? 1 : 0;
  if (heldout == 0 || heldout == regions.size()) {
    throw_invalid_input("heldout_region must have both held-out and training rows");
  }
}

// z_i = (x_i - m_r(i)) + g.
accel::Matrix<double> invariant_representation(accel::MatrixView<double> features, const detail::RegionIndex& regions) {
  const std::vector<double> global = detail::column_means(features);
  const accel::Matrix<double> region_means = detail::region_feature_means(features, regions);
  accel::Matrix<double> z = accel::Matrix<double>::filled(features.rows, features.cols);
  for (std::size_t i = 0; i < features.rows; ++i) {
    const std::span<const double> x = features.row(i);
    const std::span<const double> m = region_means.row(regions.row_region[i]);
    const std::span<double> out = z.row(i);
    for (std::size_t j = 0; j < features.cols; ++j) out[j] = (x[j] - m[j]) + global[j];
  }
  return z;
}

std::vector<std::vector<double>> to_rows(const accel::Matrix<double>& matrix) {
  std::vector<std::vector<double>> rows(matrix.rows);
  for (std::size_t i = 0; i < matrix.rows; ++i) rows[i].assign(matrix.row(i).begin(), matrix.row(i).end());
  return rows;
}

}  // namespace

InvariantRepresentationReport invariant_representation_report(accel::MatrixView<double> features,
                                                              std::span<const double> outcomes,
                                                              std::span<const std::string> regions,
                                                              std::string_view heldout_region,
                                                              std::optional<std::string_view> backend) {
  validate(features, outcomes, regions, heldout_region);
  constexpr std::array operations = {accel::AcceleratorOperation::Affine, accel::AcceleratorOperation::Dense,
                                     accel::AcceleratorOperation::PairwiseDistance};
  const accel::BackendSelection selection = detail::select_backend(backend, operations);

  const detail::RegionIndex region_index = detail::index_regions(regions);
  const accel::Matrix<double> z = invariant_representation(features, region_index);
  std::vector<std::size_t> training;
  std::vector<std::size_t> heldout;
  for (std::size_t i = 0; i < regions.size(); ++i) (regions[i] == heldout_region ? heldout : training).push_back(i);

  const std::vector<double> raw_model = detail::fit_ridge_outcome_model(features, outcomes, training, selection);
  const std::vector<double> invariant_model = detail::fit_ridge_outcome_model(z.view(), outcomes, training, selection);

  InvariantRepresentationReport report;
  report.raw_rmse = std::sqrt(detail::rows_mean_squared_error(features, outcomes, heldout, raw_model, selection));
  report.invariant_rmse =
      std::sqrt(detail::rows_mean_squared_error(z.view(), outcomes, heldout, invariant_model, selection));
  report.improvement = report.raw_rmse - report.invariant_rmse;

  const double supervised = detail::rows_mean_squared_error(z.view(), outcomes, training, invariant_model, selection);
  const double dispersion = detail::region_centroid_dispersion(z.view(), region_index, selection);
  report.losses = {{"supervised_outcome_loss", supervised},
                   {"domain_adversarial_loss", dispersion},
                   {"invariant_risk_penalty", std::fabs(report.improvement)},
                   {"treatment_balance_penalty", dispersion},
                   {"representation_smoothness_penalty", detail::consecutive_row_l1_mean(z.view())}};
  report.metadata = {{"model_class", "InvariantRiskEncoder"},
                     {"domain_encoder", "DomainAdversarialGeoEncoder"},
                     {"counterfactual_net", "CounterfactualRepresentationNet"},
                     {"treatment_head", "TreatmentEffectRepresentationHead"},
                     {"supplements", "SyntheticDIDEstimator,GeoExperimentDesigner"},
                     {"backend_requested", selection.requested},
                     {"backend_selected", selection.selected},
                     {"accelerated_operations", "dense_ridge_products,affine_scoring,pairwise_domain_distance"}};
  report.heldout_region = std::string(heldout_region);
  report.warnings.emplace_back(representation_warning);
  report.transformed_features = to_rows(z);
  return report;
}

}  // namespace vantrel::geo_causal

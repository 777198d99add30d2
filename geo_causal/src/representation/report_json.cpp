// JSON of the invariant representation report: compact, keys in field order, losses and metadata
// keys ascending.

#include "vantrel/geo_causal/representation.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::geo_causal {

namespace js = vantrel::json;

static const auto& json_description(js::type_tag<InvariantRepresentationReport>) {
  using R = InvariantRepresentationReport;
  static const auto d = js::record<R>(
      "InvariantRepresentationReport", js::required("transformed_features", &R::transformed_features),
      js::required("heldout_region", &R::heldout_region), js::required("raw_rmse", &R::raw_rmse),
      js::required("invariant_rmse", &R::invariant_rmse), js::required("improvement", &R::improvement),
      js::required("losses", &R::losses), js::required("warnings", &R::warnings),
      js::required("metadata", &R::metadata));
  return d;
}

std::string representation_report_json(accel::MatrixView<double> features, std::span<const double> outcomes,
                                       std::span<const std::string> regions, std::string_view heldout_region,
                                       std::optional<std::string_view> backend) {
  return js::to_string(invariant_representation_report(features, outcomes, regions, heldout_region, backend));
}

}  // namespace vantrel::geo_causal

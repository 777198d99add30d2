// JSON of the experiment design summary: pretty, keys in field order, metadata keys ascending
// (left out when empty).

#include "vantrel/geo_causal/design.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::geo_causal {

namespace js = vantrel::json;

static const auto& json_description(js::type_tag<GeoExperimentDesignSummary>) {
  using S = GeoExperimentDesignSummary;
  static const auto d = js::record<S>(
      "GeoExperimentDesignSummary", js::required("candidate_test_geos", &S::candidate_test_geos),
      js::required("balance_score", &S::balance_score),
      js::required("estimated_detectable_lift", &S::estimated_detectable_lift),
      js::required("placebo_estimates", &S::placebo_estimates), js::required("assumptions", &S::assumptions),
      js::required("warnings", &S::warnings), js::defaulted("metadata", &S::metadata).omit_if_empty());
  return d;
}

std::string design_summary_json(const GeoExperimentDesignSummary& summary) { return js::to_string_pretty(summary); }

}  // namespace vantrel::geo_causal

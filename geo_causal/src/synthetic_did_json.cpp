// JSON of the synthetic difference-in-differences summary: pretty, keys in field order, weight
// maps keyed in ascending byte order.

#include "vantrel/geo_causal/error.hpp"
#include "vantrel/geo_causal/synthetic_did.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::geo_causal {

namespace js = vantrel::json;

static const auto& json_description(js::type_tag<SyntheticDIDFit>) {
  using F = SyntheticDIDFit;
  static const auto d = js::record<F>(
      "SyntheticDIDFit", js::required("effect", &F::effect), js::required("treated_post_mean", &F::treated_post_mean),
      js::required("synthetic_post_mean", &F::synthetic_post_mean),
      js::required("pre_treated_mean", &F::pre_treated_mean),
      js::required("pre_synthetic_mean", &F::pre_synthetic_mean), js::required("unit_weights", &F::unit_weights),
      js::required("time_weights", &F::time_weights), js::required("placebo_estimates", &F::placebo_estimates),
      js::required("assumptions", &F::assumptions), js::required("warnings", &F::warnings));
  return d;
}

std::string synthetic_did_summary_json(const SyntheticDIDEstimator& estimator) {
  const SyntheticDIDFit* fit = estimator.fit();
  if (fit == nullptr) throw_invalid_input("SyntheticDIDEstimator must be fit first");
  return js::to_string_pretty(*fit);
}

}  // namespace vantrel::geo_causal

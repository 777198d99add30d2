#include "matrix_json.hpp"
#include "vantrel/json/record.hpp"
#include "vantrel/prob/flow/prediction.hpp"

namespace vantrel::prob {

inline const auto& json_description(json::type_tag<ConditionalFlowPrediction>) {
  using P = ConditionalFlowPrediction;
  using detail::MatrixCodec;
  static const auto description = json::record<P>(
      "ConditionalFlowPrediction", json::required<MatrixCodec>("samples", &P::samples),
      json::required("log_likelihood", &P::log_likelihood),
      json::required<MatrixCodec>("marginal_quantiles", &P::marginal_quantiles),
      json::required<MatrixCodec>("joint_scenario_paths", &P::joint_scenario_paths),
      json::required("tail_risk_metrics", &P::tail_risk_metrics), json::required("metrics", &P::metrics));
  return description;
}

std::string conditional_flow_prediction_json(const ConditionalFlowPrediction& prediction) {
  return json::to_string(prediction);
}

}  // namespace vantrel::prob

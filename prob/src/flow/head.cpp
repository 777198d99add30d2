#include "vantrel/prob/flow/head.hpp"

#include <algorithm>

#include "backend.hpp"
#include "failure.hpp"
#include "vantrel/accel/selection_json.hpp"
#include "vantrel/json/record.hpp"

namespace vantrel::prob {

inline const auto& json_description(json::type_tag<ConditionalFlowDistributionHead>) {
  using H = ConditionalFlowDistributionHead;
  static const auto description = json::record<H>(
      "ConditionalFlowDistributionHead", json::required("quantiles", &H::quantiles),
      json::required("sample_count", &H::sample_count), json::required("location_weights", &H::location_weights),
      json::required("scale_weights", &H::scale_weights), json::required("residual_scale", &H::residual_scale),
      json::required("metadata", &H::metadata), json::defaulted("backend", &H::backend, cpu_backend_selection()));
  return description;
}

accel::BackendSelection cpu_backend_selection() { return detail::cpu_selection(); }

std::string write_conditional_flow_head(const ConditionalFlowDistributionHead& head) { return json::to_string(head); }

ConditionalFlowDistributionHead read_conditional_flow_head(std::string_view text) {
  ConditionalFlowDistributionHead head =
      detail::from_json([&] { return json::from_text<ConditionalFlowDistributionHead>(text); });
  // A head fitted where an accelerator exists still predicts on a machine without it.
  const std::vector<std::string> here = accel::list_available_backends();
  if (std::find(here.begin(), here.end(), head.backend.selected) == here.end()) {
    head.backend.selected = "cpu";
    head.backend.available = here;
  }
  return head;
}

}  // namespace vantrel::prob

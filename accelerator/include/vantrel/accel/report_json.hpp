#pragma once

// JSON forms of the dispatch report and the workload decision, keys in declaration order. They are
// only written (the module returns them as text): every key always, an absent fallback reason as
// null, doubles in their shortest form with a fractional part or an exponent.

#include <string>

#include "vantrel/accel/workload.hpp"
#include "vantrel/json/record.hpp"

namespace vantrel::accel {

inline const auto& json_description(json::type_tag<AcceleratorDispatchReport>) {
  using R = AcceleratorDispatchReport;
  static const auto description = json::record<R>(
      "AcceleratorDispatchReport", json::required("requested", &R::requested), json::required("selected", &R::selected),
      json::required("operation", &R::operation), json::required("len", &R::len),
      json::required("checksum", &R::checksum), json::required("expected_checksum", &R::expected_checksum),
      json::required("elapsed_ms", &R::elapsed_ms), json::required("accelerated", &R::accelerated));
  return description;
}

inline const auto& json_description(json::type_tag<AcceleratorWorkloadDecision>) {
  using D = AcceleratorWorkloadDecision;
  static const auto description = json::record<D>(
      "AcceleratorWorkloadDecision", json::required("requested", &D::requested),
      json::required("selected", &D::selected), json::required("executed", &D::executed),
      json::required("operation", &D::operation), json::required("workload_size", &D::workload_size),
      json::required("minimum_accelerated_size", &D::minimum_accelerated_size),
      json::required("accelerated", &D::accelerated), json::optional("fallback_reason", &D::fallback_reason));
  return description;
}

// Compact text: no blanks, no line breaks.
std::string accelerator_dispatch_report_to_json(const AcceleratorDispatchReport& report);
std::string accelerator_workload_decision_to_json(const AcceleratorWorkloadDecision& decision);

}  // namespace vantrel::accel

#include "vantrel/accel/report_json.hpp"

#include "vantrel/json/codec.hpp"

namespace vantrel::accel {

namespace {

// Both records fit in this without growing for the usual backend names.
constexpr std::size_t report_capacity = 128;

template <class Record>
std::string compact(const Record& record) {
  std::string out;
  out.reserve(report_capacity);
  json::write_to(out, record);
  return out;
}

}  // namespace

std::string accelerator_dispatch_report_to_json(const AcceleratorDispatchReport& report) { return compact(report); }

std::string accelerator_workload_decision_to_json(const AcceleratorWorkloadDecision& decision) {
  return compact(decision);
}

}  // namespace vantrel::accel

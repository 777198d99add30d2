#include <string>

#include "vantrel/json/record.hpp"
#include "vantrel/prob/scores/calibration_report.hpp"

namespace vantrel::prob {

namespace {

// Maps keyed by horizon: objects whose keys are the horizons' decimal digits in numeric order
// (a generic sorted object would put "10" before "2"). The report is only ever written.
struct HorizonMapCodec {
  static void write(json::Writer& w, const std::map<std::uint64_t, double>& map) {
    w.begin_object();
    for (const auto& [horizon, value] : map) {
      w.key(std::to_string(horizon));
      w.write_double(value);
    }
    w.end_object();
  }
};

}  // namespace

inline const auto& json_description(json::type_tag<BenchmarkCalibrationReport>) {
  using R = BenchmarkCalibrationReport;
  static const auto description = json::record<R>(
      "BenchmarkCalibrationReport", json::required<HorizonMapCodec>("coverage_by_horizon", &R::coverage_by_horizon),
      json::required("coverage_by_spatial_block", &R::coverage_by_spatial_block),
      json::required<HorizonMapCodec>("width_by_horizon", &R::width_by_horizon),
      json::optional("residual_morans_i_after_calibration", &R::residual_morans_i_after_calibration));
  return description;
}

std::string benchmark_calibration_report_json(const BenchmarkCalibrationReport& report) {
  return json::to_string(report);
}

}  // namespace vantrel::prob

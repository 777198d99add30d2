#pragma once

// Calibration of prediction intervals across forecast horizons and spatial blocks, for benchmark
// reporting.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace vantrel::prob {

struct BenchmarkCalibrationReport {
  std::map<std::uint64_t, double> coverage_by_horizon;       // ascending horizon
  std::map<std::string, double> coverage_by_spatial_block;   // ascending bytes of the label
  std::map<std::uint64_t, double> width_by_horizon;          // mean upper − lower
  std::optional<double> residual_morans_i_after_calibration;  // the caller's value, passed through

  friend bool operator==(const BenchmarkCalibrationReport&, const BenchmarkCalibrationReport&) = default;
};

// One horizon and one block label per row. Failures are ProbError.
BenchmarkCalibrationReport benchmark_calibration_report(std::span<const double> actual, std::span<const double> lower,
                                                        std::span<const double> upper,
                                                        std::span<const std::uint64_t> horizons,
                                                        std::span<const std::string> spatial_blocks,
                                                        std::optional<double> residual_morans_i_after_calibration);

// Compact JSON with the fields in declaration order; horizons are keys written as their decimal
// digits in ascending numeric order (10 after 2), an absent Moran's I is null.
std::string benchmark_calibration_report_json(const BenchmarkCalibrationReport& report);

}  // namespace vantrel::prob

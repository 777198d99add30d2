#include "test_support.hpp"
#include "vantrel/prob/scores/calibration_report.hpp"

namespace vantrel::prob {
namespace {

using namespace testing;
using Horizons = std::vector<std::uint64_t>;
using Labels = std::vector<std::string>;

TEST(CalibrationReport, CoverageAndWidthPerHorizonAndBlock) {
  const BenchmarkCalibrationReport report =
      benchmark_calibration_report(Values{1.0, 5.0, 3.0}, Values{0.0, 0.0, 4.0}, Values{2.0, 4.0, 6.0}, Horizons{2, 1, 2},
                                   Labels{"b", "a", "b"}, std::nullopt);
  EXPECT_EQ(report.coverage_by_horizon, (std::map<std::uint64_t, double>{{1, 0.0}, {2, 0.5}}));
  EXPECT_EQ(report.width_by_horizon, (std::map<std::uint64_t, double>{{1, 4.0}, {2, 2.0}}));
  EXPECT_EQ(report.coverage_by_spatial_block, (std::map<std::string, double>{{"a", 0.0}, {"b", 0.5}}));
  EXPECT_FALSE(report.residual_morans_i_after_calibration);
  EXPECT_EQ(benchmark_calibration_report_json(report),
            R"({"coverage_by_horizon":{"1":0.0,"2":0.5},"coverage_by_spatial_block":{"a":0.0,"b":0.5},)"
            R"("width_by_horizon":{"1":4.0,"2":2.0},"residual_morans_i_after_calibration":null})");
}

TEST(CalibrationReport, BoundsCountAsCoveredAndHorizonsSortNumerically) {
  const BenchmarkCalibrationReport report = benchmark_calibration_report(
      Values{1.0, 2.0, 3.0}, Values{1.0, 0.0, 0.0}, Values{5.0, 2.0, 1.0}, Horizons{10, 2, 10}, Labels{"z", "z", "é"}, 0.12);
  EXPECT_EQ(report.coverage_by_horizon, (std::map<std::uint64_t, double>{{2, 1.0}, {10, 0.5}}));
  EXPECT_EQ(report.coverage_by_spatial_block, (std::map<std::string, double>{{"z", 1.0}, {"é", 0.0}}));
  EXPECT_EQ(benchmark_calibration_report_json(report),
            R"({"coverage_by_horizon":{"2":1.0,"10":0.5},"coverage_by_spatial_block":{"z":1.0,"é":0.0},)"
            R"("width_by_horizon":{"2":2.0,"10":2.5},"residual_morans_i_after_calibration":0.12})");
}

TEST(CalibrationReport, ValidationMessages) {
  const Values one{1.0};
  expect_messages({
      {"lower", [&] { benchmark_calibration_report(one, Values{}, one, Horizons{1}, Labels{"a"}, std::nullopt); },
       "actual and lower must have the same length"},
      {"upper", [&] { benchmark_calibration_report(one, one, Values{nan}, Horizons{1}, Labels{"a"}, std::nullopt); },
       "upper must contain only finite values"},
      {"horizons", [&] { benchmark_calibration_report(one, one, one, Horizons{}, Labels{}, std::nullopt); },
       "horizons length must match actual length"},
      {"blocks", [&] { benchmark_calibration_report(one, one, one, Horizons{1}, Labels{"a", "b"}, std::nullopt); },
       "spatial_blocks length must match actual length"},
      {"moran", [&] { benchmark_calibration_report(one, one, one, Horizons{1}, Labels{"a"}, nan); },
       "residual_morans_i_after_calibration must be finite when provided"},
      {"bounds", [&] { benchmark_calibration_report(one, Values{2.0}, one, Horizons{1}, Labels{"a"}, std::nullopt); },
       "lower bounds must be less than or equal to upper bounds"},
  });
}

}  // namespace
}  // namespace vantrel::prob

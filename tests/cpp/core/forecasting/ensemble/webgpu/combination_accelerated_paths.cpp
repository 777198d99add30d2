// The weighted ensemble's and the reconciler's products on the accelerator's dense layer, against
// the WebGPU device of this build (skipped where there is none): the same results as the CPU's up
// to single-precision rounding, which shows that the accelerated path was taken.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/accelerated_support.hpp"
#include "vantrel/accel/backend.hpp"
#include "vantrel/forecasting/ensemble.hpp"
#include "vantrel/forecasting/reconciliation.hpp"

namespace vantrel::forecasting {
namespace {

using testing::accelerated_backend;

// One series per id, `horizon` steps, mean = level + h / 3.
class RampModel final : public CopyableForecastingModel<RampModel> {
 public:
  RampModel(std::size_t series, double level) : series_(series), level_(level) {}
  void fit(const ForecastFrame&) override {}
  ForecastResult predict(std::uint64_t horizon) const override {
    std::vector<ForecastPrediction> predictions;
    for (std::size_t s = 0; s < series_; ++s) {
      for (std::uint64_t h = 1; h <= horizon; ++h) {
        predictions.push_back({"s" + std::to_string(s), ForecastTimestamp{static_cast<std::int64_t>(h) * 86400, 0}, h,
                               "ramp", level_ + static_cast<double>(s) + static_cast<double>(h) / 3.0});
      }
    }
    return forecast_result_from_predictions(std::move(predictions));
  }
  std::string_view name() const override { return "ramp"; }
  json::Value metadata_json() const override { return json::Value(json::Object{}); }

 private:
  std::size_t series_;
  double level_;
};

ForecastResult ensemble_forecast(const std::string& backend) {
  std::vector<WeightedEnsembleMember> members;
  members.push_back({"a", std::make_unique<RampModel>(64, 1.0), 1.0});
  members.push_back({"b", std::make_unique<RampModel>(64, 2.5), 2.0});
  return NativeWeightedEnsembleForecaster(std::move(members), backend).predict(128);  // 2 x 8192 means
}

TEST(CombinationAcceleratedPathsTest, EnsembleMeans) {
  const std::string backend = accelerated_backend();
  if (backend == "cpu") GTEST_SKIP() << "no accelerator backend on this machine";
  const ForecastResult cpu = ensemble_forecast("cpu");
  const ForecastResult accelerated = ensemble_forecast(backend);
  ASSERT_EQ(cpu.predictions().size(), 8192u);
  bool differs = false;
  for (std::size_t i = 0; i < cpu.predictions().size(); ++i) {
    const double exact = cpu.predictions()[i].mean;
    EXPECT_NEAR(accelerated.predictions()[i].mean, exact, 1e-5 * std::abs(exact) + 1e-6) << i;
    differs = differs || accelerated.predictions()[i].mean != exact;
  }
  EXPECT_TRUE(differs) << "the accelerated path was not taken";
}

TEST(CombinationAcceleratedPathsTest, ReconciliationProducts) {
  const std::string backend = accelerated_backend();
  if (backend == "cpu") GTEST_SKIP() << "no accelerator backend on this machine";
  // A total over 40 leaves: 10 steps x 40 bottom x 41 nodes reach the dense layer.
  std::vector<HierarchyNode> nodes = {{"total", std::nullopt}};
  for (int i = 0; i < 40; ++i) nodes.push_back({"leaf" + std::to_string(i), std::string("total")});
  const ForecastHierarchy hierarchy = build_forecast_hierarchy(nodes);
  ForecastMatrix base(41, std::vector<double>(10));
  ForecastMatrix residuals(41, std::vector<double>(30));
  for (std::size_t i = 0; i < 41; ++i) {
    for (std::size_t h = 0; h < 10; ++h) base[i][h] = (i == 0 ? 900.0 : 20.0 + i) + std::sin(0.3 * (i + h)) / 3.0;
    for (std::size_t t = 0; t < 30; ++t) residuals[i][t] = std::sin(1.1 * (i + 1) * (t + 1)) * (1.0 + 0.01 * i);
  }
  for (const ReconciliationMethod& method :
       std::vector<ReconciliationMethod>{BottomUpReconciliation{}, OlsReconciliation{}, MinTraceReconciliation{residuals, 0.4}}) {
    const ForecastMatrix cpu = HierarchicalReconciler(hierarchy, method, "cpu").reconcile(base);
    const ForecastMatrix accelerated = HierarchicalReconciler(hierarchy, method, backend).reconcile(base);
    bool differs = false;
    for (std::size_t i = 0; i < 41; ++i) {
      for (std::size_t h = 0; h < 10; ++h) {
        EXPECT_NEAR(accelerated[i][h], cpu[i][h], 1e-3 * std::abs(cpu[i][h]) + 1e-3) << i << "," << h;
        differs = differs || accelerated[i][h] != cpu[i][h];
      }
    }
    EXPECT_TRUE(differs) << "the accelerated path was not taken";
  }
}

}  // namespace
}  // namespace vantrel::forecasting

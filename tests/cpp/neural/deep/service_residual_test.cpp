#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/json/error.hpp"
#include "vantrel/neural/deep/service_residual.hpp"

namespace vantrel::neural {
namespace {

using testing::error_of;
using ResidualRows = std::vector<DeepServiceResidualRow>;

// Observed = baseline + 2 + 0.5 x0 (+ noise when asked).
ResidualRows biased_rows(std::size_t n, double noise, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  ResidualRows rows(n);
  for (auto& row : rows) {
    row.features = {normal(engine), normal(engine)};
    row.baseline_value = 10.0 + 3.0 * normal(engine);
    row.actual_value = row.baseline_value + 2.0 + 0.5 * row.features[0] + noise * normal(engine);
  }
  return rows;
}

TEST(ServiceResidualTest, FitChecksInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::pair<ResidualRows, std::string>> cases{
      {{}, "service residual rows cannot be empty"},
      {{{1.0, 2.0, {1.0}}, {1.0, 2.0, {}}}, "all service residual feature rows must have the same width"},
      {{{1.0, 2.0, {1.0}}, {nan, 2.0, {nan}}}, "service residual values must be finite"},
      {{{1.0, 2.0, {1.0}}, {1.0, nan, {1.0}}}, "service residual values must be finite"},
      {{{1.0, 2.0, {1.0}}, {1.0, 2.0, {nan}}}, "feature matrix rows must be finite and have the same width"},
      {{{1.0, 2.0, {}}}, "feature matrix must be non-empty"},
  };
  for (const auto& [rows, message] : cases) {
    EXPECT_EQ(error_of([&] { fit_service_residual(rows, "cpu"); }), "invalid argument: " + message);
  }
}

TEST(ServiceResidualTest, RemovesAPlantedBias) {
  const DeepServiceResidualArtifact artifact = fit_service_residual(biased_rows(800, 0.0, 1), "cpu");
  EXPECT_EQ(artifact.schema_hash, "service_residual:2:15904962734898866119");
  EXPECT_EQ(artifact.baseline_weight, 1.0);
  const ResidualRows test = biased_rows(300, 0.0, 2);
  double squares = 0.0;
  const auto predictions = predict_service_residual(artifact, test);
  for (std::size_t i = 0; i < test.size(); ++i) {
    squares += std::pow(predictions[i].prediction - *test[i].actual_value, 2);
    EXPECT_DOUBLE_EQ(predictions[i].prediction, test[i].baseline_value + predictions[i].residual_mean);
    EXPECT_EQ(predictions[i].upper_quantile, predictions[i].prediction + 1.2815515655446004 * artifact.residual_scale);
  }
  EXPECT_LT(std::sqrt(squares / test.size()), 0.1);  // the bias alone is 2 and the slope term 0.5
}

TEST(ServiceResidualTest, RowsWithoutObservationsAndEditedArtifacts) {
  ResidualRows rows = biased_rows(30, 0.0, 3);
  for (auto& row : rows) row.actual_value.reset();
  DeepServiceResidualArtifact artifact = fit_service_residual(rows, "cpu");
  EXPECT_EQ(artifact.residual_scale, 0.0);
  const auto predictions = predict_service_residual(artifact, rows);
  EXPECT_EQ(predictions[0].lower_quantile, predictions[0].prediction);
  EXPECT_NEAR(predictions[0].residual_mean, 0.0, 0.05);
  artifact.baseline_weight = 0.0;
  EXPECT_EQ(predict_service_residual(artifact, rows)[0].prediction, predictions[0].residual_mean);
  artifact.hidden_biases.clear();  // inconsistent, yet an empty row list never reaches it
  EXPECT_TRUE(predict_service_residual(artifact, {}).empty());
  EXPECT_EQ(error_of([&] { predict_service_residual(artifact, rows); }),
            "invalid argument: invalid batched tanh-network shape");
}

TEST(ServiceResidualTest, DocumentsRoundTrip) {
  const DeepServiceResidualArtifact artifact = fit_service_residual(biased_rows(50, 0.1, 4), "cpu");
  const std::string text = write_deep_service_residual_artifact_json(artifact);
  EXPECT_EQ(text.rfind(R"({"model_class":"ServiceTimeResidualModel","model_version":"1",)", 0), 0u);
  EXPECT_EQ(read_deep_service_residual_artifact_json(text), artifact);
  EXPECT_EQ(write_deep_service_residual_artifact_json(read_deep_service_residual_artifact_json(text)), text);

  const auto rows = read_deep_service_residual_rows_json(
      R"([{"baseline_value":1,"actual_value":null,"features":[1]},{"baseline_value":2,"features":[],"x":0},[3,4,[5]]])");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].actual_value, std::nullopt);
  EXPECT_EQ(rows[1].actual_value, std::nullopt);
  EXPECT_EQ(rows[2].actual_value, 4.0);
  const auto message_of = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const json::JsonError& error) {
      return error.message();
    }
    return std::string("<no error>");
  };
  EXPECT_EQ(message_of([] { read_deep_service_residual_rows_json(R"([[3,4]])"); }),
            "invalid length 2, expected struct DeepServiceResidualRow with 3 elements");
  EXPECT_EQ(message_of([] { read_deep_service_residual_rows_json(R"([{"baseline_value":1,"features":[],"features":[]}])"); }),
            "duplicate field `features`");
  EXPECT_EQ(message_of([] {
              read_deep_service_residual_artifact_json(R"(["c","v",[],[],0,1,[],[],[]])");
            }),
            "invalid length 9, expected struct DeepServiceResidualArtifact with 12 elements");
  // A linear artifact of the required keys alone.
  const auto linear = read_deep_service_residual_artifact_json(R"(["c","v",[1.0],[2.0],0.5,1.0,[],[],[],0.0,"h"])");
  EXPECT_DOUBLE_EQ(predict_service_residual(linear, {{10.0, std::nullopt, {2.0}}})[0].prediction, 10.0 + 0.5 + 2.0);
}

TEST(ServiceResidualTest, DeviceTrainingRemovesThePlantedBias) {
  if (!testing::webgpu_available()) GTEST_SKIP() << "no WebGPU adapter on this machine";
  const DeepServiceResidualArtifact artifact = fit_service_residual(biased_rows(800, 0.0, 5), "webgpu");
  const ResidualRows test = biased_rows(300, 0.0, 6);
  double squares = 0.0;
  const auto predictions = predict_service_residual(artifact, test);
  for (std::size_t i = 0; i < test.size(); ++i) squares += std::pow(predictions[i].prediction - *test[i].actual_value, 2);
  EXPECT_LT(std::sqrt(squares / test.size()), 0.15);
}

}  // namespace
}  // namespace vantrel::neural

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/json/error.hpp"
#include "vantrel/neural/deep/response_curve.hpp"

namespace vantrel::neural {
namespace {

using testing::error_of;

DeepResponseRow row(std::vector<double> features, double candidate, std::optional<double> response,
                    std::optional<std::string> group = std::nullopt, std::optional<std::string> id = std::nullopt) {
  return DeepResponseRow{std::move(features), candidate, response, std::move(group), std::move(id)};
}

std::string json_error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const json::JsonError& error) {
    return error.message();
  }
  return "<no error>";
}

// Responses rising with the candidate value by `slope`, plus a feature effect and noise.
std::vector<DeepResponseRow> planted_rows(std::size_t n, double slope, bool binary, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> uniform;
  std::vector<DeepResponseRow> rows(n);
  for (std::size_t i = 0; i < n; ++i) {
    DeepResponseRow& row = rows[i];
    row.features = {normal(engine), normal(engine)};
    row.candidate_value = 2.0 * uniform(engine);
    const double signal = slope * row.candidate_value + 0.5 * row.features[0] + 0.1 * normal(engine);
    row.response = binary ? (uniform(engine) < 1.0 / (1.0 + std::exp(-signal)) ? 1.0 : 0.0) : signal;
    if (i % 2 == 0) row.group_id = "g" + std::to_string(i % 3);
  }
  return rows;
}

TEST(ResponseCurveTest, RowChecksInOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  using Rows = std::vector<DeepResponseRow>;
  const std::vector<std::pair<Rows, std::string>> cases{
      {{}, "response rows cannot be empty"},
      {{row({}, 1.0, 1.0)}, "response rows must contain at least one feature"},
      {{row({1.0}, 1.0, 1.0), row({1.0, 2.0}, inf, std::nullopt)}, "all response feature rows must be finite and have the same width"},
      {{row({1.0}, 1.0, 1.0), row({inf}, 1.0, 1.0)}, "all response feature rows must be finite and have the same width"},
      {{row({1.0}, 1.0, 1.0), row({2.0}, inf, std::nullopt)}, "candidate values must be finite"},
      {{row({1.0}, 1.0, 1.0), row({2.0}, 1.0, std::nullopt)}, "fit rows must include response values"},
      {{row({1.0}, 1.0, 1.0), row({2.0}, 1.0, std::numeric_limits<double>::quiet_NaN())}, "response values must be finite"},
  };
  for (const auto& [rows, message] : cases) {
    EXPECT_EQ(error_of([&] { fit_response_curve(rows, "score", std::nullopt, "cpu"); }), "invalid argument: " + message);
  }
  // Prediction needs no response.
  EXPECT_EQ(error_of([&] { validate_response_rows({row({2.0}, 1.0, std::nullopt)}, false); }), "<no error>");
  EXPECT_EQ(error_of([&] { fit_response_curve({row({1.0}, 1.0, 1.0)}, "score", std::nullopt, "quantum"); }),
            "invalid argument: unknown compute backend \"quantum\"; expected auto, cpu, cuda, directml, rocm (or hip), "
            "metal, or webgpu");
}

TEST(ResponseCurveTest, SlopeAndMonotoneModes) {
  const std::vector<DeepResponseRow> rows = planted_rows(60, -0.7, false, 3);
  double cbar = 0, ybar = 0;
  for (const auto& r : rows) {
    cbar += r.candidate_value;
    ybar += *r.response;
  }
  cbar /= 60;
  ybar /= 60;
  double sxy = 0, sxx = 0;
  for (const auto& r : rows) {
    sxy += (*r.response - ybar) * (r.candidate_value - cbar);
    sxx += (r.candidate_value - cbar) * (r.candidate_value - cbar);
  }
  const double beta = sxy / (sxx + 1e-9);
  ASSERT_LT(beta, -0.5);
  EXPECT_NEAR(fit_response_curve(rows, "score", std::nullopt, "cpu").candidate_slope, beta, 1e-12);
  EXPECT_NEAR(fit_response_curve(rows, "score", "increasing", "cpu").candidate_slope, -beta, 1e-12);
  EXPECT_NEAR(fit_response_curve(rows, "score", "decreasing", "cpu").candidate_slope, beta, 1e-12);
  EXPECT_EQ(error_of([&] { fit_response_curve(rows, "score", "Increasing", "cpu"); }),
            "invalid argument: unknown monotone mode Increasing");

  // Equal candidate values: no slope, or the smallest slope of the mode's sign.
  std::vector<DeepResponseRow> flat = rows;
  for (auto& r : flat) r.candidate_value = 1.0;
  EXPECT_EQ(fit_response_curve(flat, "score", std::nullopt, "cpu").candidate_slope, 0.0);
  EXPECT_EQ(fit_response_curve(flat, "score", "increasing", "cpu").candidate_slope, 1e-9);
  EXPECT_EQ(fit_response_curve(flat, "score", "decreasing", "cpu").candidate_slope, -1e-9);
}

TEST(ResponseCurveTest, PredictionsRespondToTheCandidateValue) {
  const std::vector<DeepResponseRow> rows = planted_rows(200, 1.2, false, 4);
  const DeepResponseArtifact artifact = fit_response_curve(rows, "score", "increasing", "cpu");
  EXPECT_EQ(artifact.hidden_weights.size(), 3u);  // trained on 2 features + the candidate value
  for (const auto& row : artifact.hidden_weights) EXPECT_EQ(row.size(), 2u);
  EXPECT_TRUE(artifact.calibration.empty());
  EXPECT_EQ(artifact.schema_hash.rfind("score:2:", 0), 0u);
  // The same situation priced higher scores higher, by the slope times the difference.
  std::vector<DeepResponseRow> query{row({0.3, -0.1}, 0.5, std::nullopt, std::nullopt, "low"),
                                     row({0.3, -0.1}, 1.5, std::nullopt, "g", "high")};
  const auto predictions = predict_response_curve(artifact, query);
  EXPECT_NEAR(predictions[1].response_score - predictions[0].response_score, artifact.candidate_slope, 1e-12);
  EXPECT_EQ(predictions[0].group_id, std::nullopt);
  EXPECT_EQ(predictions[1].candidate_id, "high");
  EXPECT_EQ(predictions[0].response_probability, std::nullopt);
  EXPECT_NEAR(artifact.candidate_slope, 1.2, 0.15);
}

TEST(ResponseCurveTest, BinaryResponsesCarryProbabilities) {
  const std::vector<DeepResponseRow> rows = planted_rows(120, 1.0, true, 5);
  double share = 0;
  for (const auto& r : rows) share += *r.response;
  const DeepResponseArtifact artifact = fit_response_curve(rows, "binary", std::nullopt, "cpu");
  EXPECT_DOUBLE_EQ(artifact.calibration.at("positive_rate"), share / 120);
  EXPECT_EQ(artifact.schema_hash, "binary:2:9104381330025265336");
  const auto predictions = predict_response_curve(artifact, {rows.begin(), rows.begin() + 3});
  for (const auto& p : predictions) {
    ASSERT_TRUE(p.response_probability.has_value());
    EXPECT_DOUBLE_EQ(*p.response_probability, 1.0 / (1.0 + std::exp(-p.response_score)));
    EXPECT_EQ(p.calibrated_probability, p.response_probability);
  }
  DeepResponseArtifact other = artifact;
  other.response_type = "Binary";
  EXPECT_EQ(predict_response_curve(other, {rows.front()}).front().response_probability, std::nullopt);
}

TEST(ResponseCurveTest, OverflowingFitIsRefused) {
  std::vector<DeepResponseRow> rows{row({1e308}, 1.0, 1.0), row({1e308}, 2.0, 0.0)};
  EXPECT_EQ(error_of([&] { fit_response_curve(rows, "score", std::nullopt, "cpu"); }),
            "invalid argument: fit produced non-finite values in feature_means");
}

TEST(ResponseCurveTest, DocumentsRoundTripAndReadWithTheirDefaults) {
  const DeepResponseArtifact artifact = fit_response_curve(planted_rows(40, 0.5, false, 6), "score", std::nullopt, "cpu");
  const std::string text = write_deep_response_artifact_json(artifact);
  EXPECT_EQ(text.rfind("{\"model_class\":\"ResponseCurveModel\",\"model_version\":\"1\",\"response_type\":\"score\","
                       "\"monotone\":null,",
                       0),
            0u);
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
  const DeepResponseArtifact back = read_deep_response_artifact_json(text);
  EXPECT_EQ(back, artifact);
  EXPECT_EQ(write_deep_response_artifact_json(back), text);

  // Only the required keys: a linear model without a mode, on the backend "auto" resolves to.
  const std::string minimal =
      R"({"model_class":"x","model_version":"y","response_type":"score","feature_means":[1.0],)"
      R"("feature_weights":[2.0],"intercept":0.5,"candidate_slope":3.0,"calibration":{},"schema_hash":"z","extra":[1]})";
  const DeepResponseArtifact linear = read_deep_response_artifact_json(minimal);
  EXPECT_EQ(linear.monotone, std::nullopt);
  EXPECT_TRUE(linear.hidden_weights.empty());
  EXPECT_EQ(linear.backend, accel::default_backend_selection());
  const auto scored = predict_response_curve(linear, {row({2.0}, 1.0, std::nullopt)});
  EXPECT_DOUBLE_EQ(scored[0].response_score, 0.5 + 3.0 * 1.0 + (2.0 - 1.0) * 2.0);

  const std::string head = R"("x","y","score",null,[1.0],[2.0],0.5,3.0)";
  const std::vector<std::pair<std::string, std::string>> cases{
      {"[" + head + R"(,[],[],[],{},"z"])", "<no error>"},
      {R"(["x","y","score",null,[1.0],[2.0],0.5])", "invalid length 7, expected struct DeepResponseArtifact with 14 elements"},
      {"[" + head + "]", "invalid length 11, expected struct DeepResponseArtifact with 14 elements"},
      {"[" + head + ",[],[]]", "invalid length 11, expected struct DeepResponseArtifact with 14 elements"},
      {R"({"model_class":"x","model_version":"y","response_type":"s","feature_means":[],"feature_weights":[],"intercept":1})",
       "missing field `candidate_slope`"},
      {R"({"model_class":"x","model_class":"y"})", "duplicate field `model_class`"},
      {R"({"model_class":"x","model_version":"y","response_type":"s","feature_means":[null]})",
       "invalid type: null, expected f64"},
  };
  for (const auto& [document, message] : cases) {
    EXPECT_EQ(json_error_of([&] { read_deep_response_artifact_json(document); }), message) << document;
  }

  const auto rows = read_deep_response_rows_json(
      R"([{"features":[1,2],"candidate_value":3,"response":null,"other":1},[[4.0],5.0,6.0,"g",null]])");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].response, std::nullopt);
  EXPECT_EQ(rows[1].group_id, "g");
  EXPECT_EQ(json_error_of([&] { read_deep_response_rows_json(R"([[[4.0],5.0]])"); }),
            "invalid length 2, expected struct DeepResponseRow with 5 elements");
  EXPECT_EQ(write_deep_response_prediction_rows_json({{std::nullopt, "c", 1.0, 2.5, std::nullopt, std::nullopt}}),
            R"([{"group_id":null,"candidate_id":"c","candidate_value":1.0,"response_score":2.5,)"
            R"("response_probability":null,"calibrated_probability":null}])");
}

TEST(ResponseCurveTest, CorruptedNetworkIsRefusedClearly) {
  DeepResponseArtifact artifact = fit_response_curve(planted_rows(40, 0.5, false, 7), "score", std::nullopt, "cpu");
  artifact.hidden_biases.pop_back();
  EXPECT_EQ(error_of([&] { predict_response_curve(artifact, {row({1.0, 2.0}, 1.0, std::nullopt)}); }),
            "invalid argument: invalid batched tanh-network shape");
}

TEST(ResponseCurveTest, DeviceTrainingRecoversTheSlope) {
  if (!testing::webgpu_available()) GTEST_SKIP() << "no WebGPU adapter on this machine";
  const auto rows = planted_rows(200, 1.2, false, 8);
  const DeepResponseArtifact artifact = fit_response_curve(rows, "score", std::nullopt, "webgpu");
  EXPECT_EQ(artifact.backend.selected, "webgpu");
  EXPECT_NEAR(artifact.candidate_slope, 1.2, 0.15);
  const auto device = predict_response_curve(artifact, rows);
  DeepResponseArtifact on_cpu = artifact;
  on_cpu.backend = testing::cpu();
  const auto cpu = predict_response_curve(on_cpu, rows);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_NEAR(device[i].response_score, cpu[i].response_score, 1e-5);
}

}  // namespace
}  // namespace vantrel::neural

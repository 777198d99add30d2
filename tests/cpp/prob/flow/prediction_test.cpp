#include "test_support.hpp"
#include "vantrel/json/reader.hpp"
#include "vantrel/prob/flow/fit.hpp"
#include "vantrel/prob/flow/prediction.hpp"

namespace vantrel::prob {
namespace {

using namespace testing;

// A head with location 1 + 2·x and raw scale 0.5·x on one feature, residual scale 1.
ConditionalFlowDistributionHead hand_head(Values levels, std::uint64_t samples) {
  ConditionalFlowDistributionHead head;
  head.quantiles = std::move(levels);
  head.sample_count = samples;
  head.location_weights = {1.0, 2.0};
  head.scale_weights = {0.0, 0.5};
  head.residual_scale = 1.0;
  head.backend = cpu_backend_selection();
  return head;
}

std::uint64_t bucket(std::uint64_t row, std::uint64_t sample) {
  return (1103515245ull * row + 12345ull * sample + 1103725110ull) % 10000ull;
}

TEST(FlowPrediction, SamplesQuantilesAndPathsFromTheHash) {
  EXPECT_EQ(bucket(0, 0), 5110u);
  EXPECT_EQ(bucket(0, 1), 7455u);
  EXPECT_EQ(bucket(1, 0), 355u);
  const Table hidden{{0.0}, {1.0}, {-2.0}};
  const ConditionalFlowPrediction p = predict_conditional_flow_head(hand_head({0.1, 0.5, 0.9995}, 5), hidden);
  ASSERT_EQ(p.samples.rows, 3u);
  ASSERT_EQ(p.samples.cols, 5u);
  for (std::size_t i = 0; i < 3; ++i) {
    const double mu = 1.0 + 2.0 * hidden[i][0];
    const double sigma = std::exp(0.5 * hidden[i][0]);
    for (std::size_t j = 0; j < 5; ++j) {
      const double u = static_cast<double>(bucket(i, j)) / 10000.0;
      EXPECT_EQ(p.samples.at(i, j), ((u - 0.5) + (u - 0.5)) * sigma + mu) << i << " " << j;
      EXPECT_EQ(p.joint_scenario_paths.at(j, i), p.samples.at(i, j));
    }
    EXPECT_EQ(p.marginal_quantiles.at(i, 0), (0.5513 * std::log(0.1 / 0.9)) * sigma + mu);
    EXPECT_EQ(p.marginal_quantiles.at(i, 1), mu);  // ln(1) = 0
    EXPECT_EQ(p.marginal_quantiles.at(i, 2), 4.0 * sigma + mu);  // z clipped to 4
  }
  EXPECT_NEAR(p.samples.at(0, 0), 1.0 + 0.022, 1e-12);
  EXPECT_NEAR(p.samples.at(1, 0), 3.0 - 0.929 * std::exp(0.5), 1e-12);
  EXPECT_EQ(p.log_likelihood, (Values{0.0, 0.0, 0.0}));
  EXPECT_TRUE(p.metrics.empty());
  EXPECT_EQ(p.tail_risk_metrics.at("p05_mean"),
            (p.marginal_quantiles.at(0, 0) + p.marginal_quantiles.at(1, 0) + p.marginal_quantiles.at(2, 0)) / 3.0);
  double lowest = 0.0;
  for (std::size_t i = 0; i < 3; ++i) lowest += *std::min_element(p.samples.row(i).begin(), p.samples.row(i).end());
  EXPECT_EQ(p.tail_risk_metrics.at("expected_shortfall_low"), lowest / 3.0);
}

TEST(FlowPrediction, ScoresAgainstActualValues) {
  const Values levels{0.2, 0.4, 0.6, 0.8};  // no median level: column 2 (0.6) stands in
  const Table hidden{{0.0}, {0.5}, {-1.0}, {2.0}};
  const Values actual{1.0, 5.0, -1.2, 0.0};
  const ConditionalFlowDistributionHead head = hand_head(levels, 7);
  const ConditionalFlowPrediction p = predict_conditional_flow_head(head, hidden, actual);
  const std::size_t n = hidden.size();
  double crps = 0.0, pinball = 0.0, covered = 0.0, width = 0.0, above = 0.0, loglik = 0.0, actual_total = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double mu = 1.0 + 2.0 * hidden[i][0];
    const double sigma = std::exp(0.5 * hidden[i][0]);
    Values q;
    for (const double level : levels) q.push_back(0.5513 * std::log(level / (1.0 - level)) * sigma + mu);
    for (std::size_t k = 0; k < levels.size(); ++k) {
      const double e = actual[i] - q[k];
      crps += 2.0 * (e >= 0.0 ? levels[k] * e : (levels[k] - 1.0) * e);
    }
    const double e = actual[i] - q[2];
    pinball += e >= 0.0 ? 0.6 * e : -0.4 * e;
    covered += (q[0] <= actual[i] && actual[i] <= q[3]) ? 1.0 : 0.0;
    width += q[3] - q[0];
    above += actual[i] > q[3] ? 1.0 : 0.0;
    const double z = (actual[i] - mu) / sigma;
    loglik += -std::log(sigma) - 0.5 * z * z - 0.5 * std::log(2.0 * M_PI);
    actual_total += actual[i];
  }
  double reaching = 0.0;
  for (std::size_t j = 0; j < 7; ++j) {
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) total += p.samples.at(i, j);
    reaching += total >= actual_total ? 1.0 : 0.0;
  }
  const auto& m = p.metrics;
  ASSERT_EQ(m.size(), 7u);
  expect_close(m.at("crps"), crps / (4.0 * 4.0));
  expect_close(m.at("pinball_median"), pinball / 4.0);
  EXPECT_EQ(m.at("interval_coverage"), covered / 4.0);
  expect_close(m.at("interval_width"), width / 4.0);
  EXPECT_EQ(m.at("tail_event_calibration"), above / 4.0);
  EXPECT_EQ(m.at("joint_path_calibration"), reaching / 7.0);
  expect_close(m.at("log_likelihood_mean"), loglik / 4.0);
}

TEST(FlowPrediction, LogLikelihoodOfAStandardNormalAtItsMean) {
  const ConditionalFlowPrediction p = predict_conditional_flow_head(hand_head({0.5}, 1), Table{{0.0}}, Values{1.0});
  EXPECT_EQ(p.log_likelihood, (Values{-0.9189385332046727}));
}

TEST(FlowPrediction, NoSamplesAndJsonLayout) {
  const ConditionalFlowPrediction p = predict_conditional_flow_head(hand_head({0.5}, 0), Table{{0.0}, {1.0}}, Values{1.0, 2.0});
  EXPECT_EQ(p.samples.rows, 2u);
  EXPECT_EQ(p.joint_scenario_paths.rows, 0u);
  EXPECT_EQ(p.metrics.at("joint_path_calibration"), 0.0);
  const std::string text = conditional_flow_prediction_json(p);
  EXPECT_TRUE(text.starts_with(R"({"samples":[[],[]],"log_likelihood":[)")) << text;
  EXPECT_NE(text.find(R"("joint_scenario_paths":[],"tail_risk_metrics":{"expected_shortfall_low":null,"p05_mean":)"),
            std::string::npos)
      << text;

  const std::string plain = conditional_flow_prediction_json(
      predict_conditional_flow_head(hand_head({0.5}, 2), Table{{0.0}}));
  const double s0 = ((0.511 - 0.5) + (0.511 - 0.5)) + 1.0;
  const double s1 = ((0.7455 - 0.5) + (0.7455 - 0.5)) + 1.0;
  const json::Value parsed = json::parse(plain);
  EXPECT_EQ(parsed.find("samples")->as_array()[0].as_array()[1].as_number(), s1);
  EXPECT_EQ(parsed.find("samples")->as_array()[0].as_array()[0].as_number(), s0);
  EXPECT_TRUE(plain.ends_with(R"("metrics":{}})")) << plain;
  const std::size_t keys[] = {plain.find("\"samples\""), plain.find("\"log_likelihood\""),
                              plain.find("\"marginal_quantiles\""), plain.find("\"joint_scenario_paths\""),
                              plain.find("\"tail_risk_metrics\""), plain.find("\"metrics\"")};
  EXPECT_TRUE(std::is_sorted(std::begin(keys), std::end(keys))) << plain;
}

TEST(FlowPrediction, FromTheFittedArtifactText) {
  const Table hidden{{0.0, 1.0}, {1.0, 0.5}, {2.0, 2.0}, {3.0, 1.5}, {4.0, 0.0}};
  const Values residuals{0.5, -1.0, 2.0, 0.25, 1.0};
  const std::string artifact = fit_conditional_flow_json(hidden, residuals, Values{0.1, 0.5, 0.9}, 4, "cpu");
  const std::string text = predict_conditional_flow_json(artifact, hidden, residuals);
  const ConditionalFlowDistributionHead head = fit_conditional_flow_head(hidden, residuals, Values{0.1, 0.5, 0.9}, 4, "cpu");
  EXPECT_EQ(text, conditional_flow_prediction_json(predict_conditional_flow_head(head, hidden, residuals)));
  EXPECT_EQ(text, predict_conditional_flow_json(artifact, hidden, residuals));
}

TEST(FlowPrediction, ValidationMessages) {
  const ConditionalFlowDistributionHead head = hand_head({0.5}, 2);
  ConditionalFlowDistributionHead no_levels = hand_head({}, 2);
  ConditionalFlowDistributionHead huge = hand_head({0.5}, std::uint64_t{1} << 62);
  ConditionalFlowDistributionHead bad_level = hand_head({1.5}, 2);
  ConditionalFlowDistributionHead overflow = hand_head({0.5}, 2);
  overflow.location_weights = {1e308, 1e308};
  expect_messages({
      {"artifact", [&] { predict_conditional_flow_json("{", Table{{1.0}}); }, "EOF while parsing an object at line 1 column 1"},
      {"no rows", [&] { predict_conditional_flow_head(head, Table{}); }, "hidden must contain at least one row"},
      {"actual finite", [&] { predict_conditional_flow_head(head, Table{{1.0}}, Values{nan}); },
       "actual must contain only finite values"},
      {"actual length", [&] { predict_conditional_flow_head(head, Table{{1.0}}, Values{1.0, 2.0}); },
       "actual and hidden must have the same length"},
      {"width", [&] { predict_conditional_flow_head(head, Table{{1.0, 2.0}}); },
       "feature width must match fitted flow artifact"},
      {"overflowing location", [&] { predict_conditional_flow_head(overflow, Table{{1.0}}); },
       "location and raw_scale must be finite"},
      {"no levels", [&] { predict_conditional_flow_head(no_levels, Table{{1.0}}); }, "quantile index is out of bounds"},
      {"level outside (0, 1) reaches the scores", [&] { predict_conditional_flow_head(bad_level, Table{{1.0}}, Values{1.0}); },
       "alpha must be finite and in (0, 1)"},
      {"samples beyond memory", [&] { predict_conditional_flow_head(huge, Table{{1.0}, {2.0}}); },
       "sample_count is too large for the number of hidden rows"},
      {"build lengths", [&] { build_flow_prediction(head, Values{1.0}, Values{}); },
       "location and raw_scale must be non-empty and have equal length"},
      {"build actual", [&] { build_flow_prediction(head, Values{1.0}, Values{0.0}, Values{1.0, 2.0}); },
       "actual and location must have the same length"},
  });
  // A level outside [0, 1] is NaN through the clamp, written as null.
  const ConditionalFlowPrediction p = predict_conditional_flow_head(bad_level, Table{{1.0}});
  EXPECT_TRUE(std::isnan(p.marginal_quantiles.at(0, 0)));
}

}  // namespace
}  // namespace vantrel::prob

#include <array>

#include "test_support.hpp"
#include "vantrel/accel/backend.hpp"
#include "vantrel/prob/flow/fit.hpp"

namespace vantrel::prob {
namespace {

using namespace testing;

struct Data {
  Table hidden;
  Values residuals;
};

Data sample_data(std::size_t n) {
  Data d;
  const Values x1 = uniform_values(n, 300, -1.0, 1.0);
  const Values x2 = uniform_values(n, 301, 0.0, 2.0);
  const Values noise = uniform_values(n, 302, -0.5, 0.5);
  for (std::size_t i = 0; i < n; ++i) {
    d.hidden.push_back({x1[i], x2[i]});
    d.residuals.push_back(0.3 + 1.5 * x1[i] + noise[i] * (1.0 + x2[i]));
  }
  return d;
}

TEST(FlowFit, RecordsWeightsScaleAndMetadata) {
  const Data d = sample_data(400);
  const Values levels{0.1, 0.5, 0.9};
  const ConditionalFlowDistributionHead head = fit_conditional_flow_head(d.hidden, d.residuals, levels, 16, "cpu");
  EXPECT_EQ(head.quantiles, levels);
  EXPECT_EQ(head.sample_count, 16u);
  ASSERT_EQ(head.location_weights.size(), 3u);
  ASSERT_EQ(head.scale_weights.size(), 3u);
  EXPECT_NEAR(head.location_weights[1], 1.5, 0.1);
  // The scale grows with the second feature, which widens the noise.
  EXPECT_GT(head.scale_weights[2], 0.0);
  double squares = 0.0;
  for (const double r : d.residuals) squares += r * r;
  EXPECT_EQ(head.residual_scale, std::sqrt(squares / 400.0));
  EXPECT_EQ(head.metadata, (std::map<std::string, std::string>{{"architecture", "conditional_residual_sampler"},
                                                              {"backend_requested", "cpu"},
                                                              {"backend_selected", "cpu"},
                                                              {"invertible_flow", "false"},
                                                              {"quantiles", "[0.1,0.5,0.9]"},
                                                              {"sample_count", "16"}}));
  EXPECT_EQ(head.backend.selected, "cpu");
}

TEST(FlowFit, ZeroResidualsGiveZeroWeightsAndTheScaleFloor) {
  const ConditionalFlowDistributionHead head =
      fit_conditional_flow_head(Table{{1.0, 5.0}, {2.0, 5.0}, {3.0, 5.0}}, Values{0.0, 0.0, 0.0}, Values{0.5}, 1, "cpu");
  EXPECT_EQ(head.location_weights, (Values{0.0, 0.0, 0.0}));
  EXPECT_EQ(head.scale_weights, (Values{0.0, 0.0, 0.0}));
  EXPECT_EQ(head.residual_scale, 1e-9);
}

TEST(FlowFit, AnAbsentBackendMeansAuto) {
  static constexpr std::array operations{accel::AcceleratorOperation::Dense, accel::AcceleratorOperation::Affine};
  const accel::BackendSelection expected = accel::select_backend_for_operations(std::nullopt, operations);
  const ConditionalFlowDistributionHead head = fit_conditional_flow_head(Table{{1.0}}, Values{1.0}, Values{0.5}, 1);
  EXPECT_EQ(head.metadata.at("backend_requested"), "auto");
  EXPECT_EQ(head.metadata.at("backend_selected"), expected.selected);
  EXPECT_EQ(head.backend, expected);
}

TEST(FlowFit, ValidationMessagesInOrder) {
  const Table two_rows{{1.0}, {2.0}};
  const Values two{1.0, 2.0};
  const Values levels{0.5};
  expect_messages({
      {"backend first", [&] { fit_conditional_flow_head(Table{}, Values{}, levels, 0, "nope"); }, unknown_backend},
      {"no rows", [&] { fit_conditional_flow_head(Table{}, Values{1.0}, levels, 1, "cpu"); },
       "hidden and residuals must contain at least one row"},
      {"row count", [&] { fit_conditional_flow_head(two_rows, Values{1.0, 2.0, 3.0}, levels, 1, "cpu"); },
       "hidden and residuals must have the same row count"},
      {"ragged", [&] { fit_conditional_flow_head(Table{{1.0, 2.0}, {1.0, 2.0, 3.0}}, two, levels, 1, "cpu"); },
       "hidden must have a fixed positive width"},
      {"width 0", [&] { fit_conditional_flow_head(Table{{}, {}}, two, levels, 1, "cpu"); },
       "hidden must have a fixed positive width"},
      {"hidden finite", [&] { fit_conditional_flow_head(Table{{1.0}, {nan}}, two, levels, 1, "cpu"); },
       "hidden must contain only finite values"},
      {"residuals finite", [&] { fit_conditional_flow_head(two_rows, Values{1.0, inf}, levels, 1, "cpu"); },
       "residuals must contain only finite values"},
      {"no levels", [&] { fit_conditional_flow_head(two_rows, two, Values{}, 1, "cpu"); },
       "quantiles must contain at least one value"},
      {"decreasing", [&] { fit_conditional_flow_head(two_rows, two, Values{0.9, 0.1}, 1, "cpu"); },
       "quantiles must be strictly increasing"},
      {"order before range", [&] { fit_conditional_flow_head(two_rows, two, Values{1.5, 0.2}, 1, "cpu"); },
       "quantiles must be strictly increasing"},
      {"repeated", [&] { fit_conditional_flow_head(two_rows, two, Values{0.2, 0.2}, 1, "cpu"); },
       "quantiles must be strictly increasing"},
      {"range", [&] { fit_conditional_flow_head(two_rows, two, Values{0.1, 1.0}, 1, "cpu"); },
       "alpha must be finite and in (0, 1)"},
      {"levels before the sample count", [&] { fit_conditional_flow_head(two_rows, two, Values{0.0}, 0, "cpu"); },
       "alpha must be finite and in (0, 1)"},
      {"sample count", [&] { fit_conditional_flow_head(two_rows, two, levels, 0, "cpu"); }, "sample_count must be positive"},
  });
}

TEST(FlowFit, RefusesToStoreNumbersItsReaderWouldRefuse) {
  // Squares of these features overflow the normal equations.
  EXPECT_EQ(error_of([] {
              fit_conditional_flow_head(Table{{1e200}, {2e200}, {3e200}}, Values{1.0, 2.0, 3.0}, Values{0.5}, 1, "cpu");
            }),
            "location_weights must contain only finite values");
  // Residuals whose squares overflow leave every weight finite but not the scale.
  EXPECT_EQ(error_of([] {
              fit_conditional_flow_head(Table{{1.0}, {2.0}, {3.0}}, Values{1e200, -1e200, 2e200}, Values{0.5}, 1, "cpu");
            }),
            "residual_scale must be finite");
}

}  // namespace
}  // namespace vantrel::prob

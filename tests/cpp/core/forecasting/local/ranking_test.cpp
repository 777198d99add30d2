#include "vantrel/forecasting/local/ranking.hpp"

#include <gtest/gtest.h>

namespace vantrel::forecasting {
namespace {

TEST(CandidateRankingTest, ArimaTiesBreakByOrders) {
  std::vector<ArimaCandidate> candidates = {{2.0, 0, 0, 0}, {1.0, 2, 0, 0}, {1.0, 0, 1, 3}, {1.0, 0, 1, 1}, {0.5, 9, 9, 9}};
  sort_arima_candidates(candidates);
  const std::vector<std::array<std::uint64_t, 3>> orders = {{9, 9, 9}, {0, 1, 1}, {0, 1, 3}, {2, 0, 0}, {0, 0, 0}};
  for (std::size_t i = 0; i < orders.size(); ++i) {
    EXPECT_EQ((std::array<std::uint64_t, 3>{candidates[i].p, candidates[i].d, candidates[i].q}), orders[i]) << i;
  }
}

TEST(CandidateRankingTest, KalmanKeysAndEarliestOfEqualKeys) {
  // nll ties: the smaller mse wins; then the smaller level variance; identical keys keep the earliest.
  const std::vector<KalmanCandidate> kalman = {{0.3, 0.1, 1.0, 2.0, 1.0}, {0.2, 0.1, 1.0, 1.0, 1.0},
                                               {0.1, 0.1, 1.0, 1.0, 1.0}, {0.1, 0.1, 1.0, 1.0, 1.0},
                                               {0.1, 0.0, 1.0, 1.0, 1.0}};
  EXPECT_EQ(select_min_kalman_candidate(kalman), 4u);
  const std::vector<KalmanCandidate> tied(kalman.begin() + 2, kalman.begin() + 4);
  EXPECT_EQ(select_min_kalman_candidate(tied), 0u);
  const std::vector<LocalLevelCandidate> level = {{0.5, 1.0, 2.0, 1.0}, {0.5, 1.0, 1.0, 1.0}, {0.4, 1.0, 1.0, 1.0}};
  EXPECT_EQ(select_min_local_level_candidate(level), 2u);
  const double a[] = {1.0, 2.0, 3.0};
  const double b[] = {1.0, 2.0, 4.0};
  EXPECT_EQ(compare_kalman_candidate_keys(a, b), -1);
  EXPECT_EQ(compare_kalman_candidate_keys(b, a), 1);
  EXPECT_EQ(compare_kalman_candidate_keys(a, a), 0);
  EXPECT_THROW(select_min_local_level_candidate({}), std::logic_error);
}

TEST(CandidateRankingTest, SmoothingPath) {
  std::vector<double> out;
  exponential_smoothing_forecast_path({10.0, 2.0, 1.0, {}, 0}, 1, 3, out);
  EXPECT_EQ(out, (std::vector<double>{12.0, 14.0, 16.0}));
  out.clear();
  exponential_smoothing_forecast_path({0.0, 1.0, 0.5, {}, 0}, 1, 3, out);
  EXPECT_EQ(out, (std::vector<double>{0.5, 0.75, 0.875}));
  out.clear();
  // m = 4, offset 1: steps 1..5 take seasonal positions 1, 2, 3, 0, 1.
  exponential_smoothing_forecast_path({0.0, 0.0, 1.0, {10.0, 20.0, 30.0, 40.0}, 1}, 1, 5, out);
  EXPECT_EQ(out, (std::vector<double>{20.0, 30.0, 40.0, 10.0, 20.0}));
  out.clear();
  exponential_smoothing_forecast_path({1.0, 1.0, 1.0, {}, 0}, 3, 2, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(smoothing_integer_power(0.5, 3), 0.125);
  EXPECT_EQ(smoothing_integer_power(0.9, 0), 1.0);
  // Damping within 2^-52 of 1 counts as undamped.
  exponential_smoothing_forecast_path({0.0, 1.0, 1.0 + 2.220446049250313e-16, {}, 0}, 4, 4, out);
  EXPECT_EQ(out, std::vector<double>{4.0});
}

}  // namespace
}  // namespace vantrel::forecasting

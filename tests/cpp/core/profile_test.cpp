#include <chrono>
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "vantrel/core/profile.hpp"

namespace vantrel::core {
namespace {

TEST(FitProfileTest, LineFormat) {
  FitProfile profile(true);
  profile.add(FitProfileStage::Residual, 1'234'567);
  profile.add(FitProfileStage::SparseSet, 500);
  const auto line = format_fit_profile_line(profile, "booster_fit", std::chrono::nanoseconds(2'000'123'456));
  EXPECT_EQ(line,
            "vantrel_fit_profile label=booster_fit total_ms=2000.123 context_ms=0.000 residual_ms=1.235 "
            "tree_fit_ms=0.000 histogram_ms=0.000 materialize_ms=0.000 leaf_ms=0.000 pred_update_ms=0.000 "
            "hist_accumulate_ms=0.000 hist_score_ms=0.000 parent_sse_ms=0.000 hist_prepare_ms=0.000 "
            "materialize_partition_ms=0.000 materialize_child_hist_ms=0.000 axis_ms=0.000 diagonal_ms=0.000 "
            "gaussian_ms=0.000 periodic_ms=0.000 sparse_set_ms=0.001\n");
}

TEST(FitProfileTest, DisabledProfilesCountNothingAndPrintNothing) {
  FitProfile off(false);
  {
    StageTimer timer(off, FitProfileStage::TreeFit);
  }
  off.add(FitProfileStage::Leaf, 99);
  EXPECT_EQ(off.nanoseconds(5), 0u);
  ::testing::internal::CaptureStderr();
  print_fit_profile(off, "booster_fit", std::chrono::nanoseconds(1));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(FitProfileTest, EnabledProfilesTimeTheirOwnStagesAndPrintOneLine) {
  FitProfile on(true);
  FitProfile other(true);
  const int result = profile_time(on, FitProfileStage::Context, [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return 42;
  });
  EXPECT_EQ(result, 42);
  EXPECT_GE(on.nanoseconds(0), 2'000'000u);
  EXPECT_EQ(other.nanoseconds(0), 0u);  // parallel fits keep separate counters
  ::testing::internal::CaptureStderr();
  print_fit_profile(on, "booster_fit", std::chrono::milliseconds(5));
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(printed, std::regex("vantrel_fit_profile label=booster_fit total_ms=5\\.000"
                                                   "( [a-z_]+_ms=[0-9]+\\.[0-9]{3}){18}\n")))
      << printed;
}

TEST(FitProfileTest, EnvironmentSwitchAndStageIndex) {
  ::unsetenv("VANTREL_PROFILE_FIT");
  EXPECT_FALSE(FitProfile::from_environment().enabled());
  ::setenv("VANTREL_PROFILE_FIT", "", 1);  // an empty value switches it on too
  EXPECT_TRUE(FitProfile::from_environment().enabled());
  ::unsetenv("VANTREL_PROFILE_FIT");
  FitProfile profile(true);
  EXPECT_THROW(profile.add(std::size_t{18}, 1), std::logic_error);
  EXPECT_THROW(fit_profile_stage_name(18), std::logic_error);
  EXPECT_EQ(fit_profile_stage_name(12), "materialize_child_hist");
}

}  // namespace
}  // namespace vantrel::core

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lag_support.hpp"
#include "vantrel/core/booster/predict.hpp"
#include "vantrel/core/data/dataset.hpp"
#include "vantrel/forecasting/global.hpp"
#include "vantrel/forecasting/lag_features/rows.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;
using testing::lags;
using testing::small_booster;
using testing::weekly_panel;

// The forecast computed the slow way the definition gives it: the history checked and cut at every
// step, the features rebuilt from the first row, the model evaluated on a one-row dataset.
std::vector<double> step_by_step(const VantrelLagForecaster& model, const std::string& id, std::uint64_t horizon) {
  const LagForecasterFit& fit = *model.fitted();
  const auto observed = fit.training_frame.series_rows(id);
  std::vector<ForecastRow> history(observed.begin(), observed.end());
  const ForecastTimestamp base = history.back().timestamp;
  std::vector<double> out;
  for (std::uint64_t h = 1; h <= horizon; ++h) {
    const ForecastTimestamp t = advance_timestamp_by_frequency(base, fit.training_frame.frequency(), h);
    const std::vector<double> row = lag_feature_row_at(model.lag_builder(), id, history, t);
    const double raw = core::predict_model_row(fit.model, core::dataset_from_rows({row}), 0);
    double level = raw;
    if (model.target_mode().kind == TargetMode::Kind::DeltaFromLast) level = raw + history.back().target;
    if (model.target_mode().kind == TargetMode::Kind::SeasonalDelta) {
      level = raw + history[history.size() - model.target_mode().season_length].target;
    }
    out.push_back(level);
    history.push_back(ForecastRow{id, t, level, history.back().covariates});
  }
  return out;
}

TEST(LagForecasterTest, RecursivePredictionEqualsStepByStepPrediction) {
  LagFeatureConfig recipe = lags({1, 2, 7});
  recipe.rolling_mean_windows = {3};
  recipe.partial_rolling_mean_windows = {28};
  recipe.rolling_std_windows = {4};
  recipe.ewm_alpha_percents = {30, 75};
  recipe.difference_lags = {1};
  recipe.rolling_trend_windows = {5};
  recipe.calendar_features = {CalendarFeatureKind::DayOfWeek, CalendarFeature::elapsed_phase(7)};
  const ForecastFrame frame = weekly_panel(3, 40);
  for (const TargetMode mode : {TargetMode::level(), TargetMode::delta_from_last(), TargetMode::seasonal_delta(7)}) {
    VantrelLagForecaster model(recipe, small_booster(), mode, std::nullopt, "cpu");
    model.fit(frame);
    const ForecastResult result = model.predict(10);
    ASSERT_EQ(result.predictions().size(), 30u);
    for (const std::string id : {"s0", "s1", "s2"}) {
      const std::vector<double> expected = step_by_step(model, id, 10);
      std::vector<double> got;
      for (const auto& p : result.predictions()) {
        if (p.series_id == id) got.push_back(p.mean);
      }
      ASSERT_EQ(got.size(), expected.size());
      for (std::size_t h = 0; h < got.size(); ++h) EXPECT_EQ(got[h], expected[h]) << target_mode_text(mode) << " " << id << " " << h;
    }
  }
}

}  // namespace
}  // namespace vantrel::forecasting

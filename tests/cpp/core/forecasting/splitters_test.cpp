#include "vantrel/forecasting/splitters.hpp"

#include <gtest/gtest.h>

#include "forecasting/forecasting_support.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;
using testing::text_of;

// Series a on days 1-10 (rows 0-9) and series b on days 4-10 (rows 10-16).
ForecastFrame uneven_panel() {
  std::vector<ForecastRow> rows;
  const std::int64_t day1 = testing::ts("2024-01-01").seconds;
  for (int d = 0; d < 10; ++d) rows.push_back({"a", {day1 + d * 86400, 0}, static_cast<double>(d), {}});
  for (int d = 3; d < 10; ++d) rows.push_back({"b", {day1 + d * 86400, 0}, 100.0 + d, {}});
  return forecast_frame_with_default_metadata(std::move(rows), ForecastFrequency::Daily);
}

TEST(RollingOriginSplitterTest, ConstructionChecks) {
  using W = RollingWindow;
  struct Case {
    std::uint64_t horizon, step, min_train;
    std::optional<std::uint64_t> max_train, n_splits;
    RollingWindow window;
    const char* message;
  };
  const Case cases[] = {
      {0, 0, 0, {}, 0, W::Expanding, "forecast horizon must be positive"},
      {1, 0, 0, {}, 0, W::Expanding, "rolling-origin step must be positive"},
      {1, 1, 0, {}, 0, W::Expanding, "min_train_size must be positive"},
      {1, 1, 3, 2, 0, W::Sliding, "max_train_size must be greater than or equal to min_train_size"},
      {1, 1, 3, {}, 0, W::Sliding, "sliding forecast windows require max_train_size"},
      {1, 1, 3, {}, 0, W::Expanding, "n_splits must be positive when provided"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(invalid_input_message(
                  [&] { rolling_origin_splitter_new(c.horizon, c.step, c.min_train, c.max_train, c.n_splits, c.window); }),
              c.message);
  }
  EXPECT_EQ(rolling_origin_splitter_sliding(2, 3, 5).window(), RollingWindow::Sliding);
  EXPECT_EQ(rolling_origin_splitter_expanding(2, 3).max_train_size(), std::nullopt);
  EXPECT_EQ(parse_rolling_window("sliding"), RollingWindow::Sliding);
  EXPECT_EQ(invalid_input_message([] { parse_rolling_window("Sliding"); }),
            "forecast window must be 'expanding' or 'sliding'");
}

TEST(RollingOriginSplitterTest, FoldsOnAnUnevenPanel) {
  const ForecastFrame frame = uneven_panel();
  const auto folds = rolling_origin_split(rolling_origin_splitter_new(2, 3, 4, std::nullopt, std::nullopt,
                                                                      RollingWindow::Expanding),
                                          frame);
  ASSERT_EQ(folds.size(), 2u);
  const ForecastFold& first = folds[0];
  EXPECT_EQ(first.fold_id, "fold_0000");
  EXPECT_EQ(first.train_indices, (std::vector<std::size_t>{0, 1, 2, 3, 10}));
  EXPECT_EQ(first.validation_indices, (std::vector<std::size_t>{4, 5, 11, 12}));
  EXPECT_EQ(text_of(first.train_start), "2024-01-01T00:00:00");
  EXPECT_EQ(text_of(first.train_end), "2024-01-04T00:00:00");
  EXPECT_EQ(text_of(first.validation_end), "2024-01-06T00:00:00");
  EXPECT_EQ(first.metadata, (ForecastFoldMetadata{testing::ts("2024-01-04"), 5, 4, 4, 2, 2}));
  EXPECT_EQ(folds[1].fold_id, "fold_0001");
  EXPECT_EQ(text_of(folds[1].validation_start), "2024-01-08T00:00:00");
  EXPECT_EQ(folds[1].metadata.train_timestamp_count, 7u);

  // A max_train_size keeps the most recent timestamps: an expanding window then slides.
  const auto capped = rolling_origin_split(
      rolling_origin_splitter_new(2, 3, 4, 4, std::nullopt, RollingWindow::Expanding), frame);
  const auto sliding = rolling_origin_split(rolling_origin_splitter_new(2, 3, 4, 4, std::nullopt, RollingWindow::Sliding), frame);
  EXPECT_EQ(capped, sliding);
  EXPECT_EQ(text_of(capped[1].train_start), "2024-01-04T00:00:00");
  EXPECT_EQ(capped[1].train_indices, (std::vector<std::size_t>{3, 4, 5, 6, 10, 11, 12, 13}));

  // n_splits keeps the most recent folds, numbered again from 0.
  const auto all = rolling_origin_split(rolling_origin_splitter_expanding(1, 5), frame);
  ASSERT_EQ(all.size(), 5u);
  const auto last_two =
      rolling_origin_split(rolling_origin_splitter_new(1, 1, 5, std::nullopt, 2, RollingWindow::Expanding), frame);
  ASSERT_EQ(last_two.size(), 2u);
  EXPECT_EQ(last_two[0].fold_id, "fold_0000");
  EXPECT_EQ(last_two[0].validation_indices, all[3].validation_indices);
  EXPECT_EQ(last_two[1].fold_id, "fold_0001");
}

TEST(RollingOriginSplitterTest, TooFewTimestamps) {
  const ForecastFrame frame = testing::daily_panel({"a"}, 3);
  EXPECT_EQ(invalid_input_message([&] { rolling_origin_split(rolling_origin_splitter_expanding(3, 1), frame); }),
            "rolling-origin split requires more than 3 distinct timestamps for horizon 3, got 3");
  EXPECT_EQ(invalid_input_message([&] { rolling_origin_split(rolling_origin_splitter_expanding(2, 2), frame); }),
            "rolling-origin split produced no folds: 3 timestamps cannot satisfy min_train_size 2 and horizon 2");
  EXPECT_EQ(rolling_origin_split(rolling_origin_splitter_expanding(2, 1), frame).size(), 1u);
}

TEST(RollingOriginSplitterTest, FoldJson) {
  const auto folds = rolling_origin_split(rolling_origin_splitter_expanding(1, 2), testing::daily_panel({"a"}, 3));
  EXPECT_EQ(write_forecast_fold_json(folds[0]),
            R"({"fold_id":"fold_0000","train_indices":[0,1],"validation_indices":[2],)"
            R"("train_start":"2024-01-01T00:00:00","train_end":"2024-01-02T00:00:00",)"
            R"("validation_start":"2024-01-03T00:00:00","validation_end":"2024-01-03T00:00:00","horizon":1,"step":1,)"
            R"("metadata":{"origin_timestamp":"2024-01-02T00:00:00","train_size":2,"validation_size":1,)"
            R"("train_timestamp_count":2,"validation_timestamp_count":1,"series_count":1}})");
}

}  // namespace
}  // namespace vantrel::forecasting

#pragma once

// Rolling-origin splitting: a frame cut into successive forecast origins over its distinct
// timestamps (all series together). Each fold trains on the timestamps up to its origin and
// validates on the next `horizon` ones. Failures throw core::ModelError (invalid input).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/forecasting/schema.hpp"
#include "vantrel/forecasting/timestamp.hpp"

namespace vantrel::json {
class Writer;
}

namespace vantrel::forecasting {

enum class RollingWindow : std::uint8_t { Expanding, Sliding };

// "expanding" or "sliding".
std::string_view rolling_window_name(RollingWindow window) noexcept;
// Exactly "expanding" or "sliding", else "forecast window must be 'expanding' or 'sliding'".
RollingWindow parse_rolling_window(std::string_view text);

class RollingOriginSplitter {
 public:
  std::uint64_t horizon() const noexcept { return horizon_; }
  std::uint64_t step() const noexcept { return step_; }
  std::uint64_t min_train_size() const noexcept { return min_train_size_; }
  std::optional<std::uint64_t> max_train_size() const noexcept { return max_train_size_; }
  std::optional<std::uint64_t> n_splits() const noexcept { return n_splits_; }
  RollingWindow window() const noexcept { return window_; }

 private:
  friend RollingOriginSplitter rolling_origin_splitter_new(std::uint64_t, std::uint64_t, std::uint64_t,
                                                           std::optional<std::uint64_t>, std::optional<std::uint64_t>,
                                                           RollingWindow);
  RollingOriginSplitter() = default;

  std::uint64_t horizon_ = 1;
  std::uint64_t step_ = 1;
  std::uint64_t min_train_size_ = 1;
  std::optional<std::uint64_t> max_train_size_;
  std::optional<std::uint64_t> n_splits_;
  RollingWindow window_ = RollingWindow::Expanding;
};

// "forecast horizon must be positive", "rolling-origin step must be positive", "min_train_size must
// be positive", "max_train_size must be greater than or equal to min_train_size", "sliding forecast
// windows require max_train_size", "n_splits must be positive when provided".
RollingOriginSplitter rolling_origin_splitter_new(std::uint64_t horizon, std::uint64_t step,
                                                  std::uint64_t min_train_size,
                                                  std::optional<std::uint64_t> max_train_size,
                                                  std::optional<std::uint64_t> n_splits, RollingWindow window);
RollingOriginSplitter rolling_origin_splitter_sliding(std::uint64_t horizon, std::uint64_t min_train_size,
                                                      std::uint64_t max_train_size);
RollingOriginSplitter rolling_origin_splitter_expanding(std::uint64_t horizon, std::uint64_t min_train_size);

struct ForecastFoldMetadata {
  ForecastTimestamp origin_timestamp;  // the last training timestamp
  std::uint64_t train_size = 0;
  std::uint64_t validation_size = 0;
  std::uint64_t train_timestamp_count = 0;
  std::uint64_t validation_timestamp_count = 0;
  std::uint64_t series_count = 0;  // distinct series among the validation rows

  friend bool operator==(const ForecastFoldMetadata&, const ForecastFoldMetadata&) = default;
};

struct ForecastFold {
  std::string fold_id;  // fold_0000, fold_0001, ...
  std::vector<std::size_t> train_indices;       // ascending frame row indices
  std::vector<std::size_t> validation_indices;  // ascending frame row indices
  ForecastTimestamp train_start;
  ForecastTimestamp train_end;
  ForecastTimestamp validation_start;
  ForecastTimestamp validation_end;
  std::uint64_t horizon = 0;
  std::uint64_t step = 0;
  ForecastFoldMetadata metadata;

  friend bool operator==(const ForecastFold&, const ForecastFold&) = default;
};

// Origins from the start: fold k trains on timestamps [l, o) with o = min_train_size + k * step
// (l = o - max_train_size when that is set and positive, else 0) and validates on [o, o + horizon);
// with n_splits only the last n folds are kept. "rolling-origin split requires more than {} distinct
// timestamps for horizon {}, got {}", "rolling-origin split produced no folds: {} timestamps cannot
// satisfy min_train_size {} and horizon {}".
std::vector<ForecastFold> rolling_origin_split(const RollingOriginSplitter& splitter, const ForecastFrame& frame);

// Compact JSON, keys in declaration order.
void write_forecast_fold(const ForecastFold& fold, json::Writer& writer);
std::string write_forecast_fold_json(const ForecastFold& fold);
std::string write_forecast_fold_metadata_json(const ForecastFoldMetadata& metadata);

}  // namespace vantrel::forecasting

#include "vantrel/forecasting/splitters.hpp"

#include <algorithm>
#include <cstdio>

#include "vantrel/core/error.hpp"
#include "vantrel/forecasting/codecs.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::forecasting {

namespace js = vantrel::json;

std::string_view rolling_window_name(RollingWindow window) noexcept {
  return window == RollingWindow::Sliding ? "sliding" : "expanding";
}

RollingWindow parse_rolling_window(std::string_view text) {
  if (text == "expanding") return RollingWindow::Expanding;
  if (text == "sliding") return RollingWindow::Sliding;
  core::throw_invalid_input("forecast window must be 'expanding' or 'sliding'");
}

RollingOriginSplitter rolling_origin_splitter_new(std::uint64_t horizon, std::uint64_t step,
                                                  std::uint64_t min_train_size,
                                                  std::optional<std::uint64_t> max_train_size,
                                                  std::optional<std::uint64_t> n_splits, RollingWindow window) {
  if (horizon == 0) core::throw_invalid_input("forecast horizon must be positive");
  if (step == 0) core::throw_invalid_input("rolling-origin step must be positive");
  if (min_train_size == 0) core::throw_invalid_input("min_train_size must be positive");
  if (max_train_size && *max_train_size < min_train_size) {
    core::throw_invalid_input("max_train_size must be greater than or equal to min_train_size");
  }
  if (!max_train_size && window == RollingWindow::Sliding) {
    core::throw_invalid_input("sliding forecast windows require max_train_size");
  }
  if (n_splits && *n_splits == 0) core::throw_invalid_input("n_splits must be positive when provided");
  RollingOriginSplitter splitter;
  splitter.horizon_ = horizon;
  splitter.step_ = step;
  splitter.min_train_size_ = min_train_size;
  splitter.max_train_size_ = max_train_size;
  splitter.n_splits_ = n_splits;
  splitter.window_ = window;
  return splitter;
}

RollingOriginSplitter rolling_origin_splitter_sliding(std::uint64_t horizon, std::uint64_t min_train_size,
                                                      std::uint64_t max_train_size) {
  return rolling_origin_splitter_new(horizon, 1, min_train_size, max_train_size, std::nullopt, RollingWindow::Sliding);
}

RollingOriginSplitter rolling_origin_splitter_expanding(std::uint64_t horizon, std::uint64_t min_train_size) {
  return rolling_origin_splitter_new(horizon, 1, min_train_size, std::nullopt, std::nullopt, RollingWindow::Expanding);
}

std::vector<ForecastFold> rolling_origin_split(const RollingOriginSplitter& splitter, const ForecastFrame& frame) {
  const std::vector<ForecastRow>& rows = frame.rows();
  // The distinct timestamps once, and each row's position among them.
  std::vector<ForecastTimestamp> timestamps;
  timestamps.reserve(rows.size());
  for (const ForecastRow& row : rows) timestamps.push_back(row.timestamp);
  std::sort(timestamps.begin(), timestamps.end());
  timestamps.erase(std::unique(timestamps.begin(), timestamps.end()), timestamps.end());
  const std::uint64_t c = timestamps.size();
  const std::uint64_t h = splitter.horizon();
  const std::uint64_t m = splitter.min_train_size();
  const std::uint64_t s = splitter.step();
  if (c <= h) {
    core::throw_invalid_input("rolling-origin split requires more than " + std::to_string(h) +
                              " distinct timestamps for horizon " + std::to_string(h) + ", got " + std::to_string(c));
  }
  // Origins o = m + k s with o + h <= c; only the last n_splits of them are kept.
  std::uint64_t origins = 0;
  if (m <= c - h) origins = (c - h - m) / s + 1;
  const std::uint64_t first = splitter.n_splits() && *splitter.n_splits() < origins ? origins - *splitter.n_splits() : 0;
  if (origins == 0) {
    core::throw_invalid_input("rolling-origin split produced no folds: " + std::to_string(c) +
                              " timestamps cannot satisfy min_train_size " + std::to_string(m) + " and horizon " +
                              std::to_string(h));
  }
  std::vector<std::size_t> position(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    position[i] = static_cast<std::size_t>(std::lower_bound(timestamps.begin(), timestamps.end(), rows[i].timestamp) -
                                           timestamps.begin());
  }
  std::vector<ForecastFold> folds;
  folds.reserve(origins - first);
  for (std::uint64_t k = first; k < origins; ++k) {
    const std::uint64_t o = m + k * s;
    const std::uint64_t l = splitter.max_train_size() && o > *splitter.max_train_size() ? o - *splitter.max_train_size() : 0;
    ForecastFold fold;
    char id[32];
    std::snprintf(id, sizeof(id), "fold_%04llu", static_cast<unsigned long long>(folds.size()));
    fold.fold_id = id;
    std::uint64_t series_count = 0;
    for (const SeriesRange& range : frame.series()) {
      bool validated = false;
      for (std::size_t i = range.begin; i < range.end; ++i) {
        if (position[i] >= l && position[i] < o) {
          fold.train_indices.push_back(i);
        } else if (position[i] >= o && position[i] < o + h) {
          fold.validation_indices.push_back(i);
          validated = true;
        }
      }
      if (validated) ++series_count;
    }
    fold.train_start = timestamps[l];
    fold.train_end = timestamps[o - 1];
    fold.validation_start = timestamps[o];
    fold.validation_end = timestamps[o + h - 1];
    fold.horizon = h;
    fold.step = s;
    fold.metadata = ForecastFoldMetadata{timestamps[o - 1], fold.train_indices.size(), fold.validation_indices.size(),
                                         o - l, h, series_count};
    folds.push_back(std::move(fold));
  }
  return folds;
}

namespace {
void write_metadata(js::Writer& w, const ForecastFoldMetadata& m) {
  w.begin_object();
  w.key("origin_timestamp");
  ForecastTimestampCodec::write(w, m.origin_timestamp);
  const std::pair<const char*, std::uint64_t> counts[] = {{"train_size", m.train_size},
                                                          {"validation_size", m.validation_size},
                                                          {"train_timestamp_count", m.train_timestamp_count},
                                                          {"validation_timestamp_count", m.validation_timestamp_count},
                                                          {"series_count", m.series_count}};
  for (const auto& [key, value] : counts) {
    w.key(key);
    w.write_integer(value);
  }
  w.end_object();
}
}  // namespace

void write_forecast_fold(const ForecastFold& fold, js::Writer& w) {
  auto indices = [&](const char* key, const std::vector<std::size_t>& values) {
    w.key(key);
    w.begin_array();
    for (const std::size_t v : values) w.write_integer(static_cast<std::uint64_t>(v));
    w.end_array();
  };
  auto timestamp = [&](const char* key, ForecastTimestamp t) {
    w.key(key);
    ForecastTimestampCodec::write(w, t);
  };
  w.begin_object();
  w.key("fold_id");
  w.write_string(fold.fold_id);
  indices("train_indices", fold.train_indices);
  indices("validation_indices", fold.validation_indices);
  timestamp("train_start", fold.train_start);
  timestamp("train_end", fold.train_end);
  timestamp("validation_start", fold.validation_start);
  timestamp("validation_end", fold.validation_end);
  w.key("horizon");
  w.write_integer(fold.horizon);
  w.key("step");
  w.write_integer(fold.step);
  w.key("metadata");
  write_metadata(w, fold.metadata);
  w.end_object();
}

std::string write_forecast_fold_json(const ForecastFold& fold) {
  std::string out;
  js::Writer w(out);
  write_forecast_fold(fold, w);
  return out;
}

std::string write_forecast_fold_metadata_json(const ForecastFoldMetadata& metadata) {
  std::string out;
  js::Writer w(out);
  write_metadata(w, metadata);
  return out;
}

}  // namespace vantrel::forecasting

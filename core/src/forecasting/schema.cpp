#include "vantrel/forecasting/schema.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>
#include <unordered_map>

#include "forecasting/text.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::forecasting {

namespace {

constexpr const char* kSingleSeries = "__single__";

void check_role_lists(const ForecastFrameMetadata& metadata) {
  const std::pair<const char*, const std::vector<std::string>*> lists[] = {
      {"static_covariates", &metadata.static_covariates},
      {"known_future_covariates", &metadata.known_future_covariates},
      {"historical_covariates", &metadata.historical_covariates}};
  std::set<std::string_view> earlier;
  for (const auto& [key, names] : lists) {
    std::set<std::string_view> own;
    for (const std::string& name : *names) {
      if (name.empty()) core::throw_invalid_input(std::string(key) + " must not contain empty column names");
      if (!own.insert(name).second) core::throw_invalid_input(std::string(key) + " must not contain duplicate column names");
      if (earlier.count(name) != 0) core::throw_invalid_input("forecast covariate columns must belong to only one role");
    }
    earlier.insert(own.begin(), own.end());
  }
}

void check_row_values(ForecastRow& row, const ForecastFrameMetadata& metadata) {
  if (row.series_id.empty()) row.series_id = kSingleSeries;
  if (std::isinf(row.target)) core::throw_invalid_input("forecast targets must not be infinite");
  if (std::isnan(row.target) && !metadata.allow_missing_targets) {
    core::throw_invalid_input("forecast targets must be finite unless allow_missing_targets is enabled");
  }
  for (const auto& [name, value] : row.covariates) {
    if (name.empty()) core::throw_invalid_input("forecast covariate names must not be empty");
    if (std::isinf(value)) {
      core::throw_invalid_input("forecast covariate " + detail::debug_quoted(name) + " for series " + row.series_id +
                                " at " + forecast_timestamp_message_text(row.timestamp) + " must not be infinite");
    }
    if (std::isnan(value) && !metadata.allow_missing_covariates) {
      core::throw_invalid_input("forecast covariate " + detail::debug_quoted(name) + " for series " + row.series_id +
                                " at " + forecast_timestamp_message_text(row.timestamp) +
                                " must be finite unless allow_missing_covariates is enabled");
    }
  }
}

// The stable order of rows by (series id, timestamp): series ids are ranked once (consecutive rows
// of one series share a lookup), rows are bucketed by rank in input order, and only buckets whose
// timestamps are out of order are sorted, the input position breaking ties.
std::vector<std::size_t> sorted_order(const std::vector<ForecastRow>& rows) {
  std::unordered_map<std::string_view, std::uint32_t> codes;
  std::vector<std::string_view> ids;
  std::vector<std::uint32_t> code_of(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0 && rows[i].series_id == rows[i - 1].series_id) {
      code_of[i] = code_of[i - 1];
      continue;
    }
    const auto [it, inserted] = codes.try_emplace(rows[i].series_id, static_cast<std::uint32_t>(ids.size()));
    if (inserted) ids.push_back(rows[i].series_id);
    code_of[i] = it->second;
  }
  // Bucket starts in byte order of the ids.
  std::vector<std::uint32_t> by_id(ids.size());
  std::iota(by_id.begin(), by_id.end(), std::uint32_t{0});
  std::sort(by_id.begin(), by_id.end(), [&](std::uint32_t a, std::uint32_t b) { return ids[a] < ids[b]; });
  std::vector<std::size_t> start(ids.size() + 1, 0);
  for (const std::uint32_t code : code_of) ++start[code + 1];
  std::vector<std::size_t> next(ids.size());
  std::size_t offset = 0;
  for (const std::uint32_t code : by_id) {
    next[code] = offset;
    offset += start[code + 1];
  }
  struct Key {
    std::int64_t seconds;
    std::uint32_t nanos;
    std::size_t index;
  };
  std::vector<Key> keys(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) keys[next[code_of[i]]++] = Key{rows[i].timestamp.seconds, rows[i].timestamp.nanos, i};
  auto earlier = [](const Key& a, const Key& b) {
    return a.seconds < b.seconds || (a.seconds == b.seconds && a.nanos < b.nanos);
  };
  std::size_t begin = 0;
  for (const std::uint32_t code : by_id) {
    const std::size_t end = next[code];
    if (!std::is_sorted(keys.begin() + begin, keys.begin() + end, earlier)) {
      std::stable_sort(keys.begin() + begin, keys.begin() + end, earlier);
    }
    begin = end;
  }
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].index;
  return order;
}

// Moves the rows into the given order along the permutation's cycles: no second row buffer.
void permute_rows(std::vector<ForecastRow>& rows, std::vector<std::size_t> order) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (order[i] == i) continue;
    ForecastRow held = std::move(rows[i]);
    std::size_t j = i;
    for (;;) {
      const std::size_t k = order[j];
      order[j] = j;
      if (k == i) {
        rows[j] = std::move(held);
        break;
      }
      rows[j] = std::move(rows[k]);
      j = k;
    }
  }
}

// One pass over adjacent rows: whether they are in frame order, the first repeated (series id,
// timestamp) pair, and the series runs.
struct OrderScan {
  bool sorted = true;
  std::optional<std::size_t> first_duplicate;
  std::vector<SeriesRange> series;
};

OrderScan scan_order(const std::vector<ForecastRow>& rows) {
  OrderScan scan;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    int c = 1;
    if (i > 0) {
      c = rows[i].series_id.compare(rows[i - 1].series_id);
      if (c == 0) {
        if (rows[i].timestamp < rows[i - 1].timestamp) {
          scan.sorted = false;
        } else if (rows[i].timestamp == rows[i - 1].timestamp && !scan.first_duplicate) {
          scan.first_duplicate = i;
        }
      } else if (c < 0) {
        scan.sorted = false;
      }
    }
    if (c != 0) {
      scan.series.push_back(SeriesRange{i, i + 1});
    } else {
      scan.series.back().end = i + 1;
    }
  }
  return scan;
}

void check_spacing(const std::vector<ForecastRow>& rows, const std::vector<SeriesRange>& series,
                   ForecastFrequency frequency) {
  const TimeDelta expected{forecast_frequency_step_seconds(frequency), 0};
  for (const SeriesRange& range : series) {
    for (std::size_t i = range.begin + 1; i < range.end; ++i) {
      const ForecastRow& previous = rows[i - 1];
      const ForecastRow& row = rows[i];
      const TimeDelta observed = timestamp_difference(row.timestamp, previous.timestamp);
      if (observed != expected) {
        core::throw_invalid_input("irregular forecast frequency for series " + row.series_id + " between " +
                                  forecast_timestamp_message_text(previous.timestamp) + " and " +
                                  forecast_timestamp_message_text(row.timestamp) + "; expected " +
                                  format_time_delta(expected) + ", observed " + format_time_delta(observed));
      }
    }
  }
}

ForecastFrameMetadata default_metadata() { return ForecastFrameMetadata{}; }

}  // namespace

// ---- Covariates ----

Covariates::Covariates(std::initializer_list<value_type> entries)
    : Covariates(std::vector<value_type>(entries.begin(), entries.end())) {}

Covariates::Covariates(std::vector<value_type> entries) : entries_(std::move(entries)) {
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const value_type& a, const value_type& b) { return a.first < b.first; });
  // Of a repeated name the last given value stays: keep the last entry of every run of equal names.
  std::size_t out = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i + 1 < entries_.size() && entries_[i + 1].first == entries_[i].first) continue;
    if (out != i) entries_[out] = std::move(entries_[i]);
    ++out;
  }
  entries_.resize(out);
}

Covariates::Covariates(const std::map<std::string, double>& entries) : entries_(entries.begin(), entries.end()) {}

Covariates::const_iterator Covariates::find(std::string_view name) const noexcept {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                                   [](const value_type& entry, std::string_view n) { return entry.first < n; });
  return it != entries_.end() && it->first == name ? it : entries_.end();
}

void Covariates::insert_or_assign(std::string name, double value) {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                                   [](const value_type& entry, const std::string& n) { return entry.first < n; });
  if (it != entries_.end() && it->first == name) {
    it->second = value;
  } else {
    entries_.insert(it, value_type(std::move(name), value));
  }
}

// ---- ForecastFrame ----

ForecastFrame::ForecastFrame(std::vector<ForecastRow> rows, ForecastFrequency frequency, ForecastFrameMetadata metadata,
                             std::vector<SeriesRange> series)
    : rows_(std::make_shared<const std::vector<ForecastRow>>(std::move(rows))),
      frequency_(frequency),
      metadata_(std::move(metadata)),
      series_(std::move(series)) {}

ForecastFrame::ForecastFrame(std::vector<ForecastRow> rows, ForecastFrequency frequency, ForecastFrameMetadata metadata)
    : rows_(std::make_shared<const std::vector<ForecastRow>>(std::move(rows))),
      frequency_(frequency),
      metadata_(std::move(metadata)) {
  series_ = scan_order(*rows_).series;
}

const std::vector<ForecastRow>& ForecastFrame::no_rows() noexcept {
  static const std::vector<ForecastRow> empty;
  return empty;
}

std::span<const ForecastRow> ForecastFrame::series_rows(std::string_view series_id) const {
  // Series runs are sorted by id in every frame this library builds or reads.
  const auto it = std::lower_bound(series_.begin(), series_.end(), series_id,
                                   [&](const SeriesRange& range, std::string_view id) {
                                     return std::string_view(rows()[range.begin].series_id) < id;
                                   });
  if (it == series_.end() || rows()[it->begin].series_id != series_id) return {};
  return series_rows(*it);
}

// ---- construction ----

ForecastFrame forecast_frame_new(std::vector<ForecastRow> rows, ForecastFrequency frequency,
                                 ForecastFrameMetadata metadata) {
  if (rows.empty()) core::throw_invalid_input("forecast frame must contain at least one row");
  check_role_lists(metadata);
  for (ForecastRow& row : rows) check_row_values(row, metadata);
  OrderScan scan = scan_order(rows);
  if (!scan.sorted) {
    permute_rows(rows, sorted_order(rows));
    scan = scan_order(rows);
  }
  if (scan.first_duplicate) {
    const ForecastRow& row = rows[*scan.first_duplicate];
    core::throw_invalid_input("duplicate forecast timestamp " + forecast_timestamp_message_text(row.timestamp) +
                              " for series " + row.series_id);
  }
  if (!metadata.allow_irregular) check_spacing(rows, scan.series, frequency);
  return ForecastFrame(std::move(rows), frequency, std::move(metadata), std::move(scan.series));
}

ForecastFrame forecast_frame_with_default_metadata(std::vector<ForecastRow> rows, ForecastFrequency frequency) {
  return forecast_frame_new(std::move(rows), frequency, default_metadata());
}

ForecastRow forecast_row_new(std::string series_id, ForecastTimestamp timestamp, Covariates covariates, double target) {
  if (series_id.empty()) series_id = kSingleSeries;
  return ForecastRow{std::move(series_id), timestamp, target, std::move(covariates)};
}

ForecastRow parse_forecast_row(std::string series_id, std::string_view timestamp, Covariates covariates,
                               double target) {
  const ForecastTimestamp parsed = parse_forecast_timestamp(timestamp);
  return forecast_row_new(std::move(series_id), parsed, std::move(covariates), target);
}

// ---- rows from texts ----

ForecastInputRows::ForecastInputRows(std::initializer_list<ForecastInputRow> rows) {
  rows_.reserve(rows.size());
  for (const ForecastInputRow& row : rows) push_back(row.series_id, row.timestamp, row.target, row.covariates);
}

ForecastInputRows::ForecastInputRows(std::vector<ForecastInputRow> rows) {
  rows_.reserve(rows.size());
  for (ForecastInputRow& row : rows) {
    push_back(std::move(row.series_id), row.timestamp, row.target, std::move(row.covariates));
  }
}

void ForecastInputRows::push_back(std::string series_id, std::string_view timestamp, double target,
                                  Covariates covariates) {
  ForecastTimestamp read;
  // Past the first failure the frame is refused anyway: no later text needs reading.
  if (!unreadable_) {
    const std::optional<ForecastTimestamp> parsed = read_forecast_timestamp(timestamp);
    if (parsed) {
      read = *parsed;
    } else {
      unreadable_.emplace(timestamp);
    }
  }
  rows_.push_back(forecast_row_new(std::move(series_id), read, std::move(covariates), target));
}

void ForecastInputRows::set_covariates(std::vector<Covariates> covariates) {
  for (std::size_t i = 0; i < covariates.size() && i < rows_.size(); ++i) {
    rows_[i].covariates = std::move(covariates[i]);
  }
}

std::vector<ForecastRow> ForecastInputRows::take() && {
  // The text read as a timestamp when it was added; parsing it again gives its own refusal.
  if (unreadable_) parse_forecast_timestamp(*unreadable_);
  return std::move(rows_);
}

ForecastFrame forecast_frame_from_rows(ForecastInputRows rows, ForecastFrequency frequency,
                                       ForecastFrameMetadata metadata) {
  return forecast_frame_new(std::move(rows).take(), frequency, std::move(metadata));
}

ForecastFrame forecast_frame_from_weighted_rows(ForecastInputRows input, std::span<const double> weights,
                                                std::optional<std::string_view> sample_weight_col,
                                                ForecastFrequency frequency, ForecastFrameMetadata metadata) {
  if (weights.size() != input.size()) core::throw_invalid_input("forecast sample weights length must match rows length");
  std::vector<ForecastRow> rows = std::move(input).take();
  for (const double w : weights) {
    if (!(std::isfinite(w) && w > 0.0)) core::throw_invalid_input("forecast sample weights must be positive finite values");
  }
  // Groups in ascending key order; a stable order keeps each group's rows in input order, which is
  // the order its sums run in. The rows are sorted in place and each group's mean written over the
  // group's first slot at or before it, so the merge needs no second buffer of rows.
  std::vector<std::size_t> order = sorted_order(rows);
  std::vector<double> sorted_weights(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) sorted_weights[k] = weights[order[k]];
  permute_rows(rows, std::move(order));
  std::vector<std::pair<std::string, double>> sums;
  std::size_t merged = 0;
  for (std::size_t start = 0; start < rows.size();) {
    std::size_t stop = start + 1;
    while (stop < rows.size() && rows[stop].series_id == rows[start].series_id &&
           rows[stop].timestamp == rows[start].timestamp) {
      ++stop;
    }
    double total = 0.0;
    double target_sum = 0.0;
    Covariates covariate_sums;
    for (std::size_t k = start; k < stop; ++k) {
      const ForecastRow& row = rows[k];
      const double w = sorted_weights[k];
      total += w;
      target_sum += w * row.target;
      for (const auto& [name, value] : row.covariates) {
        const auto it = covariate_sums.find(name);
        const double before = it == covariate_sums.end() ? 0.0 : it->second;
        covariate_sums.insert_or_assign(name, before + w * value);
      }
    }
    sums.assign(covariate_sums.begin(), covariate_sums.end());
    for (auto& [name, sum] : sums) {
      sum = (sample_weight_col && name == *sample_weight_col) ? total : sum / total;
    }
    const ForecastTimestamp timestamp = rows[start].timestamp;
    std::string series_id = std::move(rows[start].series_id);
    // The group's rows are spent: their covariates go now, not when the frame is done.
    for (std::size_t k = start; k < stop; ++k) rows[k].covariates = Covariates();
    rows[merged++] = forecast_row_new(std::move(series_id), timestamp, Covariates(std::move(sums)), target_sum / total);
    sums = {};
    start = stop;
  }
  rows.resize(merged);
  // The frame keeps its row buffer for life: one at least half empty is given back (no more spare
  // room than a buffer grown row by row would keep).
  if (2 * merged <= rows.capacity()) rows.shrink_to_fit();
  return forecast_frame_new(std::move(rows), frequency, std::move(metadata));
}

ForecastFrame build_forecast_frame_from_arguments(ForecastFrameArguments arguments) {
  const ForecastFrequency frequency = parse_forecast_frequency(arguments.frequency);
  ForecastFrameMetadata metadata{std::move(arguments.timestamp_col),
                                 std::move(arguments.target_col),
                                 std::move(arguments.series_id_col),
                                 std::move(arguments.static_covariates),
                                 std::move(arguments.known_future_covariates),
                                 std::move(arguments.historical_covariates),
                                 arguments.allow_irregular,
                                 arguments.allow_missing_targets,
                                 arguments.allow_missing_covariates};
  if (!arguments.row_covariates) {
    if (arguments.sample_weights) core::throw_invalid_input("sample_weights require row_covariates");
    return forecast_frame_from_rows(std::move(arguments.rows), frequency, std::move(metadata));
  }
  std::vector<Covariates>& covariates = *arguments.row_covariates;
  if (covariates.size() != arguments.rows.size()) core::throw_invalid_input("row_covariates length must match rows length");
  arguments.rows.set_covariates(std::move(covariates));
  if (arguments.sample_weights) {
    std::optional<std::string_view> column;
    if (arguments.sample_weight_col) column = *arguments.sample_weight_col;
    return forecast_frame_from_weighted_rows(std::move(arguments.rows), *arguments.sample_weights, column, frequency,
                                             std::move(metadata));
  }
  return forecast_frame_from_rows(std::move(arguments.rows), frequency, std::move(metadata));
}

// ---- queries ----

std::vector<std::string> forecast_frame_series_ids(const ForecastFrame& frame) {
  std::vector<std::string> ids;
  ids.reserve(frame.series().size());
  for (const SeriesRange& range : frame.series()) ids.push_back(frame.series_id(range));
  return ids;
}

std::span<const ForecastRow> forecast_frame_series_rows(const ForecastFrame& frame, std::string_view series_id) {
  return frame.series_rows(series_id);
}

bool forecast_frame_is_panel(const ForecastFrame& frame) {
  for (const SeriesRange& range : frame.series()) {
    if (frame.series_id(range) != kSingleSeries) return true;
  }
  return false;
}

ForecastFrame forecast_frame_subset(const ForecastFrame& frame, std::span<const std::size_t> positions) {
  const std::vector<ForecastRow>& rows = frame.rows();
  for (const std::size_t p : positions) {
    if (p >= rows.size()) {
      core::throw_invalid_input("forecast frame subset position " + std::to_string(p) + " is out of range for " +
                                std::to_string(rows.size()) + " rows");
    }
  }
  std::vector<ForecastRow> copies;
  copies.reserve(positions.size());
  for (const std::size_t p : positions) copies.push_back(rows[p]);
  return forecast_frame_new(std::move(copies), frame.frequency(), frame.metadata());
}

json::Value forecast_frame_metadata_value(const ForecastFrame& frame) {
  const ForecastFrameMetadata& m = frame.metadata();
  auto optional_text = [](const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); };
  auto text_list = [](const auto& texts) {
    json::Array out;
    out.reserve(texts.size());
    for (const auto& text : texts) out.emplace_back(std::string(text));
    return json::Value(std::move(out));
  };
  json::Object object;
  object.emplace("timestamp_col", optional_text(m.timestamp_col));
  object.emplace("target_col", optional_text(m.target_col));
  object.emplace("series_id_col", optional_text(m.series_id_col));
  object.emplace("frequency", json::Value(forecast_frequency_name(frame.frequency())));
  object.emplace("is_panel", json::Value(forecast_frame_is_panel(frame)));
  object.emplace("n_rows", json::Value(static_cast<std::uint64_t>(frame.rows().size())));
  object.emplace("series_ids", text_list(forecast_frame_series_ids(frame)));
  object.emplace("static_covariates", text_list(m.static_covariates));
  object.emplace("known_future_covariates", text_list(m.known_future_covariates));
  object.emplace("historical_covariates", text_list(m.historical_covariates));
  object.emplace("allow_irregular", json::Value(m.allow_irregular));
  object.emplace("allow_missing_targets", json::Value(m.allow_missing_targets));
  object.emplace("allow_missing_covariates", json::Value(m.allow_missing_covariates));
  return json::Value(std::move(object));
}

std::string forecast_frame_metadata_json(const ForecastFrame& frame) {
  return json::to_string_pretty(forecast_frame_metadata_value(frame));
}

}  // namespace vantrel::forecasting

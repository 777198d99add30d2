#pragma once

// The forecast frame: the long-format panel every forecaster fits on. One row per (series,
// timestamp) observation with a target and named covariates, one frequency for the whole frame,
// and metadata naming the caller's columns, the covariate roles and three allowances.
//
// Frames built here are validated, and their rows are sorted by series id (bytes), then timestamp,
// so the rows of one series are contiguous: series() lists them as index ranges into rows(), with
// no copies. Frames are immutable; derived frames are new frames built by forecast_frame_new.
// Failures throw core::ModelError (invalid input).

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantrel/forecasting/frequency.hpp"
#include "vantrel/forecasting/timestamp.hpp"
#include "vantrel/json/value.hpp"

namespace vantrel::forecasting {

// Covariate values of one row: name -> value, ordered by name (bytes), each name once. NaN marks a
// missing value. Iterates as pairs (name, value), like an ordered map.
class Covariates {
 public:
  using value_type = std::pair<std::string, double>;
  using const_iterator = std::vector<value_type>::const_iterator;

  Covariates() = default;
  // Entries in any order; of a repeated name the last value is kept.
  Covariates(std::initializer_list<value_type> entries);
  explicit Covariates(std::vector<value_type> entries);
  explicit Covariates(const std::map<std::string, double>& entries);

  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }

  // The entry of the name, or end().
  const_iterator find(std::string_view name) const noexcept;
  bool contains(std::string_view name) const noexcept { return find(name) != end(); }
  void insert_or_assign(std::string name, double value);

  friend bool operator==(const Covariates&, const Covariates&) = default;

 private:
  std::vector<value_type> entries_;
};

struct ForecastRow {
  // Never empty in a frame built here: an empty id becomes "__single__".
  std::string series_id;
  ForecastTimestamp timestamp;
  // NaN marks a missing target (only with allow_missing_targets); never infinite.
  double target = 0.0;
  Covariates covariates;

  friend bool operator==(const ForecastRow&, const ForecastRow&) = default;
};

struct ForecastFrameMetadata {
  // The caller's source columns, kept for reference.
  std::optional<std::string> timestamp_col;
  std::optional<std::string> target_col;
  std::optional<std::string> series_id_col;
  // Covariate names by role: non-empty, unique within a list, in at most one list.
  std::vector<std::string> static_covariates;
  std::vector<std::string> known_future_covariates;
  std::vector<std::string> historical_covariates;
  bool allow_irregular = false;
  bool allow_missing_targets = false;
  bool allow_missing_covariates = false;

  friend bool operator==(const ForecastFrameMetadata&, const ForecastFrameMetadata&) = default;
};

// The rows of one series: [begin, end) into ForecastFrame::rows().
struct SeriesRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const noexcept { return end - begin; }
};

class ForecastFrame {
 public:
  // An empty daily frame: only a placeholder for records filled later (a frame from
  // forecast_frame_new always has a row).
  ForecastFrame() = default;

  const std::vector<ForecastRow>& rows() const noexcept { return rows_ ? *rows_ : no_rows(); }
  ForecastFrequency frequency() const noexcept { return frequency_; }
  const ForecastFrameMetadata& metadata() const noexcept { return metadata_; }

  // Runs of consecutive rows with one series id, in row order (on a frame built here: every series
  // once, ascending by id).
  std::span<const SeriesRange> series() const noexcept { return series_; }
  const std::string& series_id(const SeriesRange& range) const { return rows()[range.begin].series_id; }
  std::span<const ForecastRow> series_rows(const SeriesRange& range) const {
    return std::span<const ForecastRow>(rows()).subspan(range.begin, range.size());
  }
  // The rows of one series in frame order; empty when the frame has none.
  std::span<const ForecastRow> series_rows(std::string_view series_id) const;

  friend bool operator==(const ForecastFrame& a, const ForecastFrame& b) {
    return a.rows() == b.rows() && a.frequency_ == b.frequency_ && a.metadata_ == b.metadata_;
  }

 private:
  friend ForecastFrame forecast_frame_new(std::vector<ForecastRow>, ForecastFrequency, ForecastFrameMetadata);
  friend struct FrameAccess;
  ForecastFrame(std::vector<ForecastRow> rows, ForecastFrequency frequency, ForecastFrameMetadata metadata);
  ForecastFrame(std::vector<ForecastRow> rows, ForecastFrequency frequency, ForecastFrameMetadata metadata,
                std::vector<SeriesRange> series);

  static const std::vector<ForecastRow>& no_rows() noexcept;

  // A frame never changes once built, so its copies share one row vector (a fitted model keeps the
  // frame it was fitted on without copying every row).
  std::shared_ptr<const std::vector<ForecastRow>> rows_;
  ForecastFrequency frequency_ = ForecastFrequency::Daily;
  ForecastFrameMetadata metadata_;
  std::vector<SeriesRange> series_;
};

// ---- construction ----

// Validates, normalises (empty series ids) and sorts; see the messages below. Checks, in order:
// "forecast frame must contain at least one row"; per role list "{} must not contain empty column
// names", "{} must not contain duplicate column names", "forecast covariate columns must belong to
// only one role"; per row in input order "forecast targets must not be infinite", "forecast targets
// must be finite unless allow_missing_targets is enabled", "forecast covariate names must not be
// empty", "forecast covariate {} for series {} at {} must not be infinite", "... must be finite
// unless allow_missing_covariates is enabled"; then, sorted, "duplicate forecast timestamp {} for
// series {}" and, unless allow_irregular, "irregular forecast frequency for series {} between {}
// and {}; expected {}, observed {}".
ForecastFrame forecast_frame_new(std::vector<ForecastRow> rows, ForecastFrequency frequency,
                                 ForecastFrameMetadata metadata);
ForecastFrame forecast_frame_with_default_metadata(std::vector<ForecastRow> rows, ForecastFrequency frequency);

// A row, its empty series id replaced by "__single__".
ForecastRow forecast_row_new(std::string series_id, ForecastTimestamp timestamp, Covariates covariates, double target);
// The same from timestamp text (parse_forecast_timestamp; its failure is passed on).
ForecastRow parse_forecast_row(std::string series_id, std::string_view timestamp, Covariates covariates,
                               double target);

// One row as callers give it: series id, timestamp text, target and (possibly no) covariates.
struct ForecastInputRow {
  std::string series_id;
  std::string timestamp;
  double target = 0.0;
  Covariates covariates;
};

// Rows as callers give them, each read as it is added: held as the frame will hold it (an empty
// series id made "__single__", the timestamp read from its text), so that building the frame needs
// neither the texts nor a second buffer of rows. The first text that is no timestamp is kept, and
// its failure (that of parse_forecast_timestamp) is reported when the rows are taken, which is
// where a frame built from texts reads them: after the checks of its arguments, before any other
// check of its rows.
class ForecastInputRows {
 public:
  ForecastInputRows() = default;
  ForecastInputRows(std::initializer_list<ForecastInputRow> rows);
  ForecastInputRows(std::vector<ForecastInputRow> rows);  // NOLINT: records pass as they are

  void reserve(std::size_t count) { rows_.reserve(count); }
  void push_back(std::string series_id, std::string_view timestamp, double target, Covariates covariates = {});
  std::size_t size() const noexcept { return rows_.size(); }

  // Gives the rows their covariates, one per row in row order (the caller has checked the count);
  // the vector is consumed and released.
  void set_covariates(std::vector<Covariates> covariates);

  // The rows, or core::ModelError of the first unreadable timestamp.
  std::vector<ForecastRow> take() &&;

 private:
  std::vector<ForecastRow> rows_;
  std::optional<std::string> unreadable_;
};

// The rows (their first unreadable timestamp fails), then forecast_frame_new.
ForecastFrame forecast_frame_from_rows(ForecastInputRows rows, ForecastFrequency frequency,
                                       ForecastFrameMetadata metadata);

// Rows sharing (series id, timestamp) merge into their weighted mean: target and each covariate are
// weighted sums over the group divided by the group's total weight; a covariate named
// `sample_weight_col` takes the total weight instead. "forecast sample weights length must match
// rows length" before the rows are taken, "forecast sample weights must be positive finite values"
// after.
ForecastFrame forecast_frame_from_weighted_rows(ForecastInputRows rows, std::span<const double> weights,
                                                std::optional<std::string_view> sample_weight_col,
                                                ForecastFrequency frequency, ForecastFrameMetadata metadata);

// The arguments of the Python ForecastFrame constructor.
struct ForecastFrameArguments {
  ForecastInputRows rows;  // covariates empty: they come from row_covariates
  std::string frequency;
  std::optional<std::string> timestamp_col;
  std::optional<std::string> target_col;
  std::optional<std::string> series_id_col;
  std::vector<std::string> static_covariates;
  std::vector<std::string> known_future_covariates;
  std::vector<std::string> historical_covariates;
  std::optional<std::vector<Covariates>> row_covariates;
  std::optional<std::vector<double>> sample_weights;
  std::optional<std::string> sample_weight_col;
  bool allow_irregular = false;
  bool allow_missing_targets = false;
  bool allow_missing_covariates = false;
};
// The frequency text first, then "sample_weights require row_covariates" or "row_covariates length
// must match rows length", then the matching builder above.
ForecastFrame build_forecast_frame_from_arguments(ForecastFrameArguments arguments);

// ---- queries ----

// The id of the first row and of every row whose id differs from the previous row's.
std::vector<std::string> forecast_frame_series_ids(const ForecastFrame& frame);
std::span<const ForecastRow> forecast_frame_series_rows(const ForecastFrame& frame, std::string_view series_id);
// Whether some series id differs from "__single__".
bool forecast_frame_is_panel(const ForecastFrame& frame);
// Copies of the rows at the given positions, through forecast_frame_new again (re-sorted and
// re-validated). A position past the rows fails with "forecast frame subset position {} is out of
// range for {} rows".
ForecastFrame forecast_frame_subset(const ForecastFrame& frame, std::span<const std::size_t> positions);
// The thirteen-key summary object, and its pretty text (the frame's metadata_json).
json::Value forecast_frame_metadata_value(const ForecastFrame& frame);
std::string forecast_frame_metadata_json(const ForecastFrame& frame);

}  // namespace vantrel::forecasting

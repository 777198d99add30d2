#pragma once

// Unit and time indexes of one panel, built once per design run and shared read-only by every
// estimate of the run (the parallel placebo fits included). The views point into the panel,
// which must outlive the layout.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/geo_causal/panel.hpp"

namespace vantrel::geo_causal::detail {

// Sorted in byte order (std::string_view compares bytes as unsigned values) without repeats.
std::vector<std::string_view> sort_distinct(std::vector<std::string_view> values);
std::vector<std::string_view> sorted_distinct_units(const std::vector<GeoCausalRow>& rows);
std::vector<std::string> to_strings(const std::vector<std::string_view>& values);

inline bool contains(const std::vector<std::string_view>& sorted, std::string_view value) {
  return std::binary_search(sorted.begin(), sorted.end(), value);
}

class PanelLayout {
 public:
  explicit PanelLayout(const GeoCausalPanel& panel);

  const GeoCausalPanel& panel() const noexcept { return *panel_; }
  const std::vector<GeoCausalRow>& rows() const noexcept { return panel_->rows(); }

  // All units and all times, ascending.
  const std::vector<std::string_view>& units() const noexcept { return units_; }
  const std::vector<std::string_view>& times() const noexcept { return times_; }
  std::size_t row_unit(std::size_t row) const noexcept { return row_unit_[row]; }
  std::size_t row_time(std::size_t row) const noexcept { return row_time_[row]; }
  // The rows of one unit, in panel row order.
  std::span<const std::size_t> rows_of_unit(std::size_t unit) const noexcept {
    return std::span<const std::size_t>(unit_rows_).subspan(unit_row_offsets_[unit],
                                                            unit_row_offsets_[unit + 1] - unit_row_offsets_[unit]);
  }
  std::optional<std::size_t> find_unit(std::string_view id) const;
  // Number of times ordered strictly before `time`: times [0, k) are its pre-period.
  std::size_t times_before(std::string_view time) const;
  // Units with a row flagged treated, ascending.
  std::vector<std::string_view> flagged_treated_units() const;

 private:
  const GeoCausalPanel* panel_;
  std::vector<std::string_view> units_;
  std::vector<std::string_view> times_;
  std::vector<std::size_t> row_unit_;
  std::vector<std::size_t> row_time_;
  std::vector<std::size_t> unit_row_offsets_;
  std::vector<std::size_t> unit_rows_;
};

}  // namespace vantrel::geo_causal::detail

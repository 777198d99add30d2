#include "panel_layout.hpp"

namespace vantrel::geo_causal::detail {

namespace {

std::size_t index_in(const std::vector<std::string_view>& sorted, std::string_view value) {
  return static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), value) - sorted.begin());
}

}  // namespace

std::vector<std::string_view> sort_distinct(std::vector<std::string_view> values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

std::vector<std::string_view> sorted_distinct_units(const std::vector<GeoCausalRow>& rows) {
  std::vector<std::string_view> ids;
  ids.reserve(rows.size());
  for (const GeoCausalRow& row : rows) ids.push_back(row.unit_id);
  return sort_distinct(std::move(ids));
}

std::vector<std::string> to_strings(const std::vector<std::string_view>& values) {
  return std::vector<std::string>(values.begin(), values.end());
}

PanelLayout::PanelLayout(const GeoCausalPanel& panel) : panel_(&panel) {
  const std::vector<GeoCausalRow>& all = panel.rows();
  const std::size_t n = all.size();
  units_ = sorted_distinct_units(all);
  std::vector<std::string_view> times;
  times.reserve(n);
  for (const GeoCausalRow& row : all) times.push_back(row.time);
  times_ = sort_distinct(std::move(times));

  row_unit_.resize(n);
  row_time_.resize(n);
  unit_row_offsets_.assign(units_.size() + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    row_unit_[i] = index_in(units_, all[i].unit_id);
    row_time_[i] = index_in(times_, all[i].time);
    ++unit_row_offsets_[row_unit_[i] + 1];
  }
  for (std::size_t u = 0; u < units_.size(); ++u) unit_row_offsets_[u + 1] += unit_row_offsets_[u];
  unit_rows_.resize(n);
  std::vector<std::size_t> next(unit_row_offsets_.begin(), unit_row_offsets_.end() - 1);
  for (std::size_t i = 0; i < n; ++i) unit_rows_[next[row_unit_[i]]++] = i;
}

std::optional<std::size_t> PanelLayout::find_unit(std::string_view id) const {
  const std::size_t index = index_in(units_, id);
  if (index < units_.size() && units_[index] == id) return index;
  return std::nullopt;
}

std::size_t PanelLayout::times_before(std::string_view time) const { return index_in(times_, time); }

std::vector<std::string_view> PanelLayout::flagged_treated_units() const {
  std::vector<bool> flagged(units_.size(), false);
  const std::vector<GeoCausalRow>& all = rows();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].treated) flagged[row_unit_[i]] = true;
  }
  std::vector<std::string_view> treated;
  for (std::size_t u = 0; u < units_.size(); ++u) {
    if (flagged[u]) treated.push_back(units_[u]);
  }
  return treated;
}

}  // namespace vantrel::geo_causal::detail

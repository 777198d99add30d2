#include "vantrel/geo_causal/panel.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "panel_layout.hpp"
#include "vantrel/geo_causal/error.hpp"

namespace vantrel::geo_causal {

namespace {

void validate_row(const GeoCausalRow& row, std::size_t index) {
  const std::string position = std::to_string(index);
  if (row.unit_id.empty()) throw_invalid_input("row " + position + " has an empty unit_id");
  if (row.time.empty()) throw_invalid_input("row " + position + " has an empty time");
  if (!std::isfinite(row.outcome)) throw_invalid_input("row " + position + " outcome must be finite");
  if (row.latitude.has_value() != row.longitude.has_value()) {
    throw_invalid_input("row " + position + " must provide both latitude and longitude or neither");
  }
  // Great-circle distances are taken for every unit with coordinates; refusing non-finite ones
  // here means no design can fail on them halfway through.
  if (row.latitude && (!std::isfinite(*row.latitude) || !std::isfinite(*row.longitude))) {
    throw_invalid_input("row " + position + " latitude and longitude must be finite");
  }
}

}  // namespace

GeoCausalPanel::GeoCausalPanel(std::vector<GeoCausalRow> rows, std::vector<GeoCausalSpatialWeight> spatial_weights)
    : rows_(std::move(rows)), spatial_weights_(std::move(spatial_weights)) {}

GeoCausalPanel build_geo_causal_panel(std::vector<GeoCausalRow> rows,
                                      std::vector<GeoCausalSpatialWeight> spatial_weights) {
  if (rows.empty()) throw_invalid_input("GeoCausalPanel requires at least one row");
  for (std::size_t i = 0; i < rows.size(); ++i) validate_row(rows[i], i);
  const std::vector<std::string_view> units = detail::sorted_distinct_units(rows);
  for (const GeoCausalSpatialWeight& link : spatial_weights) {
    if (!detail::contains(units, link.from_unit) || !detail::contains(units, link.to_unit)) {
      throw_invalid_input("spatial weight references unknown units " + link.from_unit + " -> " + link.to_unit);
    }
    // Negative zero is not below zero and passes.
    if (!std::isfinite(link.weight) || link.weight < 0.0) {
      throw_invalid_input("spatial weights must be finite and non-negative");
    }
  }
  return GeoCausalPanel(std::move(rows), std::move(spatial_weights));
}

std::vector<std::string> panel_units(const GeoCausalPanel& panel) {
  return detail::to_strings(detail::sorted_distinct_units(panel.rows()));
}

std::vector<std::string> panel_times(const GeoCausalPanel& panel) {
  std::vector<std::string_view> times;
  times.reserve(panel.rows().size());
  for (const GeoCausalRow& row : panel.rows()) times.push_back(row.time);
  return detail::to_strings(detail::sort_distinct(std::move(times)));
}

std::vector<std::string> panel_treated_units(const GeoCausalPanel& panel) {
  std::vector<std::string_view> treated;
  for (const GeoCausalRow& row : panel.rows()) {
    if (row.treated) treated.push_back(row.unit_id);
  }
  return detail::to_strings(detail::sort_distinct(std::move(treated)));
}

}  // namespace vantrel::geo_causal

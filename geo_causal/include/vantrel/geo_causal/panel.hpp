#pragma once

// The geographic causal panel: observations of geographic units over time with a treated flag,
// optional point coordinates and directed unit-to-unit spatial weights. It is the validated input
// of every geo-causal design.
//
// Unit ids and time labels are compared by their UTF-8 bytes everywhere (std::string ordering):
// no trimming, no case folding, and times are ordered as text, so "10" comes before "9". The
// intervention time of a design belongs to its post-period.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::geo_causal {

struct GeoCausalRow {
  std::string unit_id;
  std::string time;
  double outcome = 0.0;
  bool treated = false;
  std::map<std::string, double> covariates;  // carried with the row; no design reads them
  std::optional<double> latitude;            // degrees
  std::optional<double> longitude;           // degrees; present exactly when latitude is
  std::optional<std::string> label;          // carried with the row; no design reads it
};

// One directed spatial link between two units of the panel.
struct GeoCausalSpatialWeight {
  std::string from_unit;
  std::string to_unit;
  double weight = 0.0;
};

// Built only by build_geo_causal_panel and never changed afterwards, so designs may read one
// panel from several threads at once. Rows with the same unit and time are all kept and count
// separately in every mean; a unit's rows need not agree on `treated` or on coordinates.
class GeoCausalPanel {
 public:
  const std::vector<GeoCausalRow>& rows() const noexcept { return rows_; }
  const std::vector<GeoCausalSpatialWeight>& spatial_weights() const noexcept { return spatial_weights_; }

 private:
  friend GeoCausalPanel build_geo_causal_panel(std::vector<GeoCausalRow> rows,
                                               std::vector<GeoCausalSpatialWeight> spatial_weights);
  GeoCausalPanel(std::vector<GeoCausalRow> rows, std::vector<GeoCausalSpatialWeight> spatial_weights);

  std::vector<GeoCausalRow> rows_;
  std::vector<GeoCausalSpatialWeight> spatial_weights_;
};

// Validates the rows (in order), then the spatial weights (in order), and returns the panel
// holding both lists unchanged; the first failure throws GeoCausalError:
//   "GeoCausalPanel requires at least one row"
//   "row {} has an empty unit_id", "row {} has an empty time", "row {} outcome must be finite",
//   "row {} must provide both latitude and longitude or neither",
//   "row {} latitude and longitude must be finite"
//   "spatial weight references unknown units {} -> {}",
//   "spatial weights must be finite and non-negative" (negative zero is accepted).
GeoCausalPanel build_geo_causal_panel(std::vector<GeoCausalRow> rows,
                                      std::vector<GeoCausalSpatialWeight> spatial_weights);

// Derived sets, each distinct and in ascending byte order.
std::vector<std::string> panel_units(const GeoCausalPanel& panel);
std::vector<std::string> panel_times(const GeoCausalPanel& panel);
// Units with at least one row flagged treated.
std::vector<std::string> panel_treated_units(const GeoCausalPanel& panel);

}  // namespace vantrel::geo_causal

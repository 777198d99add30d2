#pragma once

// Spillover diagnostics: whether treated and control units touch under the panel's spatial
// weights, how far apart they lie on the Earth's surface, and how much spatial weight touches
// treated units or stays among control units.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/geo_causal/panel.hpp"

namespace vantrel::geo_causal {

inline constexpr std::string_view spillover_adjacency_warning =
    "treated and control units are adjacent under spatial weights; spillover may bias causal estimates";

// A spatial weight that joins a treated and a control unit, as the panel holds it.
struct AdjacentPair {
  std::string from_unit;
  std::string to_unit;
  double weight = 0.0;

  friend bool operator==(const AdjacentPair&, const AdjacentPair&) = default;
};

struct SpilloverDiagnostics {
  std::vector<AdjacentPair> adjacent_treated_control_pairs;  // panel order, orientation kept
  std::optional<double> min_treated_control_distance;       // km; absent without a pair with coordinates
  std::optional<double> mean_treated_control_distance;      // km
  double treated_weight_exposure = -0.0;  // weights touching a treated unit at either end
  double control_weight_exposure = -0.0;  // weights with both ends control units
  std::vector<std::string> warnings;      // empty, or spillover_adjacency_warning
};

// Treated units: those with a row flagged treated. `backend` absent means "auto"; it is resolved
// for the pairwise-distance operation and its refusal is reported even when no unit has
// coordinates.
SpilloverDiagnostics diagnose_spillovers(const GeoCausalPanel& panel, std::optional<std::string_view> backend);

// The same with an explicit treated list; ids that are not units of the panel match nothing.
SpilloverDiagnostics diagnose_spillovers_for_treated(const GeoCausalPanel& panel,
                                                     std::span<const std::string> treated,
                                                     std::optional<std::string_view> backend);

// Pretty JSON with the keys in field order, each pair an array [from_unit, to_unit, weight], an
// absent distance as null.
std::string spillover_diagnostics_json(const SpilloverDiagnostics& diagnostics);

}  // namespace vantrel::geo_causal

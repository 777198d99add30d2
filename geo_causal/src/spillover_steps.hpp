#pragma once

// Spillover diagnostics on a panel whose layout is already built, for the designs that run them
// as one step of an estimate.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "panel_layout.hpp"
#include "vantrel/geo_causal/spillover.hpp"

namespace vantrel::geo_causal::detail {

SpilloverDiagnostics diagnose_spillovers_in(const PanelLayout& layout, std::span<const std::string_view> treated,
                                            std::optional<std::string_view> backend);

// The warnings of the diagnostics run with the backend "cpu".
std::vector<std::string> spillover_warnings_cpu(const PanelLayout& layout, std::span<const std::string_view> treated);

}  // namespace vantrel::geo_causal::detail

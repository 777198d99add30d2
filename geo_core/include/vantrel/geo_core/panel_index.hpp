#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/geo_core/time_index.hpp"

namespace vantrel::geo_core {

// The entity (and optionally the time) of each panel row; ids need not be distinct or grouped.
struct PanelIndex {
  std::vector<std::string> entity_ids;
  std::optional<TimeIndex> time;

  std::size_t rows() const noexcept { return entity_ids.size(); }

  friend bool operator==(const PanelIndex&, const PanelIndex&) = default;
};

// "entity ids must be non-empty", then "time length must match entity ids".
PanelIndex panel_index_new(std::vector<std::string> entity_ids, std::optional<TimeIndex> time);

// Compact JSON; reading runs the checks of panel_index_new (the nested time index as read).
std::string panel_index_to_json(const PanelIndex& index);
PanelIndex panel_index_from_json(std::string_view text);

}  // namespace vantrel::geo_core

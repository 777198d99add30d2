#include "vantrel/geo_core/panel_index.hpp"

#include <algorithm>
#include <utility>

#include "vantrel/geo_core/error.hpp"

namespace vantrel::geo_core {

PanelIndex panel_index_new(std::vector<std::string> entity_ids, std::optional<TimeIndex> time) {
  if (entity_ids.empty() ||
      std::any_of(entity_ids.begin(), entity_ids.end(), [](const std::string& id) { return id.empty(); })) {
    throw_geo_error("entity ids must be non-empty");
  }
  if (time && time->timestamps.size() != entity_ids.size()) throw_geo_error("time length must match entity ids");
  return PanelIndex{std::move(entity_ids), std::move(time)};
}

}  // namespace vantrel::geo_core

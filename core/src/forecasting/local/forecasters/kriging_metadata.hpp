#pragma once
// The JSON objects the kriging forecasters share in their metadata.

#include <string>
#include <utility>

#include "vantrel/accel/backend.hpp"
#include "vantrel/json/value.hpp"

namespace vantrel::forecasting::detail {

// {"available": [names], "requested": name, "selected": name}.
inline json::Value backend_selection_object(const accel::BackendSelection& backend) {
  json::Array available;
  for (const std::string& name : backend.available) available.emplace_back(name);
  json::Object out;
  out["available"] = json::Value(std::move(available));
  out["requested"] = json::Value(backend.requested);
  out["selected"] = json::Value(backend.selected);
  return json::Value(std::move(out));
}

}  // namespace vantrel::forecasting::detail

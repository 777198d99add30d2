#pragma once

// JSON form of BackendSelection: {"requested": name, "selected": name, "available": [names]},
// keys in that order. Read from an object (keys in any order, other keys ignored, each of the
// three exactly once) or from an array of the three values in that order. The names are not
// checked against the known backends when read. Read failures are vantrel::json::JsonError.
//
// Including this header also lets a BackendSelection be a field of any JSON record.

#include <iosfwd>
#include <string>
#include <string_view>

#include "vantrel/accel/backend.hpp"
#include "vantrel/json/record.hpp"
#include "vantrel/json/value.hpp"

namespace vantrel::accel {

inline const auto& json_description(json::type_tag<BackendSelection>) {
  static const auto description =
      json::record<BackendSelection>("BackendSelection",
                                     json::required("requested", &BackendSelection::requested),
                                     json::required("selected", &BackendSelection::selected),
                                     json::required("available", &BackendSelection::available));
  return description;
}

// Compact text: no blanks, no line breaks.
std::string backend_selection_to_json(const BackendSelection& selection);
// Indented text, two spaces per level, one key or array element per line.
std::string backend_selection_to_json_pretty(const BackendSelection& selection);

BackendSelection backend_selection_from_json(std::string_view text);
BackendSelection backend_selection_from_stream(std::istream& in);
BackendSelection backend_selection_from_value(const json::Value& value);

}  // namespace vantrel::accel

#include "vantrel/accel/selection_json.hpp"

#include <istream>

#include "vantrel/json/codec.hpp"

namespace vantrel::accel {

std::string backend_selection_to_json(const BackendSelection& selection) {
  return json::to_string(selection);
}

std::string backend_selection_to_json_pretty(const BackendSelection& selection) {
  return json::to_string_pretty(selection);
}

BackendSelection backend_selection_from_json(std::string_view text) {
  return json::from_text<BackendSelection>(text);
}

BackendSelection backend_selection_from_stream(std::istream& in) {
  return json::from_stream<BackendSelection>(in);
}

BackendSelection backend_selection_from_value(const json::Value& value) {
  return json::from_value<BackendSelection>(value);
}

}  // namespace vantrel::accel

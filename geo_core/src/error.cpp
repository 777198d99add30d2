#include "vantrel/geo_core/error.hpp"

#include <utility>

namespace vantrel::geo_core {

GeoCoreError::GeoCoreError(GeoCoreErrorKind kind, std::string message)
    : kind_(kind),
      message_(std::move(message)),
      display_(kind_ == GeoCoreErrorKind::Json ? "serialization failed: " + message_ : message_) {}

GeoCoreError GeoCoreError::message(std::string text) { return GeoCoreError(GeoCoreErrorKind::Message, std::move(text)); }

GeoCoreError GeoCoreError::json(std::string json_error_text) {
  return GeoCoreError(GeoCoreErrorKind::Json, std::move(json_error_text));
}

void throw_geo_error(std::string message) { throw GeoCoreError::message(std::move(message)); }

}  // namespace vantrel::geo_core

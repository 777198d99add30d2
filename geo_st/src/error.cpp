#include "vantrel/geo_st/error.hpp"

#include <utility>

namespace vantrel::geo_st {

namespace {
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}
}  // namespace

GeoStError GeoStError::invalid_frame(std::string message) {
  std::string display = "invalid graph temporal frame: " + message;
  return {GeoStErrorKind::InvalidFrame, std::move(message), std::move(display)};
}

GeoStError GeoStError::not_fit() { return {GeoStErrorKind::NotFit, {}, "model must be fit before prediction"}; }

GeoStError GeoStError::io(std::string description) {
  std::string display = "io error: " + description;
  return {GeoStErrorKind::Io, std::move(description), std::move(display)};
}

GeoStError GeoStError::serialization(std::string description) {
  std::string display = "serialization error: " + description;
  return {GeoStErrorKind::Serialization, std::move(description), std::move(display)};
}

GeoStError GeoStError::invalid_backend(std::string message) {
  std::string display = "invalid compute backend: " + message;
  return {GeoStErrorKind::InvalidBackend, std::move(message), std::move(display)};
}

std::string GeoStError::debug_string() const {
  switch (kind_) {
    case GeoStErrorKind::InvalidFrame:
      return "InvalidFrame(" + quoted(message_) + ")";
    case GeoStErrorKind::NotFit:
      return "NotFit";
    case GeoStErrorKind::Io:
      return "Io(" + quoted(message_) + ")";
    case GeoStErrorKind::Serialization:
      return "Serialization(" + quoted(message_) + ")";
    case GeoStErrorKind::InvalidBackend:
      return "InvalidBackend(" + quoted(message_) + ")";
  }
  return {};
}

}  // namespace vantrel::geo_st

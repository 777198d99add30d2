#include "vantrel/spatial_econ/error.hpp"

#include <utility>

namespace vantrel::spatial_econ {

namespace {

std::string display_of(SpatialEconErrorKind kind, const std::string& message) {
  switch (kind) {
    case SpatialEconErrorKind::InvalidArgument:
      return message;
    case SpatialEconErrorKind::SingularSystem:
      return "linear system is singular or ill-conditioned";
    case SpatialEconErrorKind::Io:
      return "io error: " + message;
    case SpatialEconErrorKind::Serialization:
      return "serialization error: " + message;
    case SpatialEconErrorKind::GeoCore:
      return "geo core error: " + message;
    case SpatialEconErrorKind::AcceleratorBackend:
      return "accelerator backend error: " + message;
  }
  return message;
}

}  // namespace

SpatialEconError::SpatialEconError(SpatialEconErrorKind kind, std::string message)
    : kind_(kind), message_(std::move(message)), display_(display_of(kind_, message_)) {}

SpatialEconError SpatialEconError::invalid_argument(std::string message) {
  return {SpatialEconErrorKind::InvalidArgument, std::move(message)};
}
SpatialEconError SpatialEconError::singular_system() { return {SpatialEconErrorKind::SingularSystem, {}}; }
SpatialEconError SpatialEconError::io(std::string system_text) {
  return {SpatialEconErrorKind::Io, std::move(system_text)};
}
SpatialEconError SpatialEconError::serialization(std::string json_text) {
  return {SpatialEconErrorKind::Serialization, std::move(json_text)};
}
SpatialEconError SpatialEconError::geo_core(std::string geo_core_text) {
  return {SpatialEconErrorKind::GeoCore, std::move(geo_core_text)};
}
SpatialEconError SpatialEconError::accelerator_backend(std::string accelerator_text) {
  return {SpatialEconErrorKind::AcceleratorBackend, std::move(accelerator_text)};
}

std::string fmt_spatial_econ_error(const SpatialEconError& error) { return error.what(); }

}  // namespace vantrel::spatial_econ

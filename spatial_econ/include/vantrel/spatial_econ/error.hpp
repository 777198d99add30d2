#pragma once

#include <exception>
#include <string>

namespace vantrel::spatial_econ {

enum class SpatialEconErrorKind { InvalidArgument, SingularSystem, Io, Serialization, GeoCore, AcceleratorBackend };

// The one error of the spatial regressions. `message()` is the payload (empty for
// SingularSystem); what() is the display text: the message itself for InvalidArgument, a fixed
// sentence for SingularSystem, and the payload behind "io error: ", "serialization error: ",
// "geo core error: " or "accelerator backend error: " for the other cases.
class SpatialEconError : public std::exception {
 public:
  static SpatialEconError invalid_argument(std::string message);
  static SpatialEconError singular_system();
  static SpatialEconError io(std::string system_text);
  static SpatialEconError serialization(std::string json_text);
  static SpatialEconError geo_core(std::string geo_core_text);
  static SpatialEconError accelerator_backend(std::string accelerator_text);

  SpatialEconErrorKind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return display_.c_str(); }

 private:
  SpatialEconError(SpatialEconErrorKind kind, std::string message);

  SpatialEconErrorKind kind_;
  std::string message_;
  std::string display_;
};

// The display text of an error (what()).
std::string fmt_spatial_econ_error(const SpatialEconError& error);

}  // namespace vantrel::spatial_econ

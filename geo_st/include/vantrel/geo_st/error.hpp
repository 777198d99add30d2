#pragma once

// The one error type of the graph and market models. what() is the display text Python callers
// see (as ValueError); message() the bare payload.

#include <exception>
#include <string>
#include <utility>

namespace vantrel::geo_st {

// The cases, in declaration order.
enum class GeoStErrorKind { InvalidFrame, NotFit, Io, Serialization, InvalidBackend };

class GeoStError : public std::exception {
 public:
  // Every refused input of the graph and market models: frames, options, horizons, records.
  static GeoStError invalid_frame(std::string message);
  static GeoStError not_fit();
  // A file-system failure, with the platform's own description.
  static GeoStError io(std::string description);
  // A JSON reading or writing failure, with the JSON layer's display text (position included).
  static GeoStError serialization(std::string description);
  // A failure reported by the compute accelerator, its message kept verbatim.
  static GeoStError invalid_backend(std::string message);

  GeoStErrorKind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return display_.c_str(); }

  // The case's name and its payload, for internal-failure reports and test output.
  std::string debug_string() const;

 private:
  GeoStError(GeoStErrorKind kind, std::string message, std::string display)
      : kind_(kind), message_(std::move(message)), display_(std::move(display)) {}

  GeoStErrorKind kind_;
  std::string message_;
  std::string display_;
};

}  // namespace vantrel::geo_st

#pragma once

#include <exception>
#include <string>

namespace vantrel::geo_core {

// A fixed validation sentence, or a failure of the JSON reader or writer.
enum class GeoCoreErrorKind { Message, Json };

// The geo core's one error type. `message()` is the bare text; `what()` is the display text: the
// sentence itself for Message, "serialization failed: {}" for Json.
class GeoCoreError : public std::exception {
 public:
  static GeoCoreError message(std::string text);
  static GeoCoreError json(std::string json_error_text);

  GeoCoreErrorKind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return display_.c_str(); }

 private:
  GeoCoreError(GeoCoreErrorKind kind, std::string message);

  GeoCoreErrorKind kind_;
  std::string message_;
  std::string display_;
};

// Shorthand for the validation failures.
[[noreturn]] void throw_geo_error(std::string message);

}  // namespace vantrel::geo_core

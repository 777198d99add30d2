#pragma once

#include <exception>
#include <string>

namespace vantrel::core {

// The three ways an engine call can fail, in the order the Python boundary tests them.
enum class ModelErrorKind { InvalidInput, Io, Serialization };

// The engine's one error type. `message()` is the bare text (a validation message, the I/O error's
// text or the JSON error's text); `what()` is the display text users see.
class ModelError : public std::exception {
 public:
  static ModelError invalid_input(std::string message);
  static ModelError io(std::string io_error_text);
  static ModelError serialization(std::string json_error_text);

  ModelErrorKind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return display_.c_str(); }

 private:
  ModelError(ModelErrorKind kind, std::string message);

  ModelErrorKind kind_;
  std::string message_;
  std::string display_;
};

// Shorthand for the validation failures that fill most of the engine.
[[noreturn]] void throw_invalid_input(std::string message);

}  // namespace vantrel::core

#pragma once

#include <exception>
#include <string>

namespace vantrel::geo_causal {

enum class GeoCausalErrorKind { InvalidInput };

// The one error type of the geo-causal designs. Every failure, messages passed up from the
// accelerator included, is an InvalidInput whose display text is the message alone.
class GeoCausalError : public std::exception {
 public:
  static GeoCausalError invalid_input(std::string message);

  GeoCausalErrorKind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  // The case name followed by the quoted message in parentheses, for logs and test output.
  std::string debug_string() const;

 private:
  GeoCausalError(GeoCausalErrorKind kind, std::string message);

  GeoCausalErrorKind kind_;
  std::string message_;
};

// Shorthand for the validation failures.
[[noreturn]] void throw_invalid_input(std::string message);

}  // namespace vantrel::geo_causal

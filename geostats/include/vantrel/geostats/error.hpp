#pragma once

#include <exception>
#include <string>

namespace vantrel::geostats {

enum class GeostatsErrorKind { InvalidInput, NotFitted, LinearSolve };

// The one error of the geostatistics component. `message()` is the payload (empty for NotFitted);
// what() is the display text: "invalid input: {}", "model is not fitted" or
// "linear solve failed: {}". Accelerator failures arrive as InvalidInput with their text.
class GeostatsError : public std::exception {
 public:
  static GeostatsError invalid_input(std::string message);
  static GeostatsError not_fitted();
  static GeostatsError linear_solve(std::string message);

  GeostatsErrorKind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return display_.c_str(); }

 private:
  GeostatsError(GeostatsErrorKind kind, std::string message, std::string display);

  GeostatsErrorKind kind_;
  std::string message_;
  std::string display_;
};

}  // namespace vantrel::geostats

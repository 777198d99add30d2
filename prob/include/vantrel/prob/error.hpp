#pragma once

#include <exception>
#include <string>

namespace vantrel::prob {

// The one error of the probabilistic engine: an English sentence and nothing else. what() is that
// sentence unchanged, so callers can show it as it stands or put their own prefix in front.
// Failures of the accelerator, the boosting metrics and the JSON reader reach callers as this
// error carrying those components' texts unchanged.
class ProbError : public std::exception {
 public:
  explicit ProbError(std::string message) : message_(std::move(message)) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

}  // namespace vantrel::prob

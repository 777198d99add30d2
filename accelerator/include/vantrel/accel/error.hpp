#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace vantrel::accel {

// The accelerator's one error type. Callers wrap it in their own errors; what() is the bare
// message so their prefixes ("invalid argument: ", ...) compose cleanly.
class AcceleratorError : public std::exception {
 public:
  enum class Kind { InvalidArgument };

  explicit AcceleratorError(std::string message)
      : kind_(Kind::InvalidArgument), message_(std::move(message)) {}

  const char* what() const noexcept override { return message_.c_str(); }
  Kind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }

  // Case name with the message quoted, for logs and test failure output.
  std::string debug_string() const;

 private:
  Kind kind_;
  std::string message_;
};

// A name as it appears inside accelerator messages: double-quoted, with backslash escapes for
// quotes, backslashes and control characters.
std::string quote_name(std::string_view name);

}  // namespace vantrel::accel

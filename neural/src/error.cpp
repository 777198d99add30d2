#include "vantrel/neural/error.hpp"

#include <utility>

#include "vantrel/json/error.hpp"
#include "vantrel/json/file.hpp"

namespace vantrel::neural {

namespace {
// A text payload as the diagnostic rendering shows it: in double quotes, quotes and backslashes
// escaped.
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

NeuralError NeuralError::invalid_argument(std::string message) {
  NeuralError error(NeuralErrorKind::InvalidArgument);
  error.message_ = std::move(message);
  error.display_ = "invalid argument: " + error.message_;
  return error;
}

NeuralError NeuralError::io(std::string description) {
  NeuralError error(NeuralErrorKind::Io);
  error.message_ = std::move(description);
  error.display_ = "io error: " + error.message_;
  return error;
}

NeuralError NeuralError::json(std::string description) {
  NeuralError error(NeuralErrorKind::Json);
  error.message_ = std::move(description);
  error.display_ = "json error: " + error.message_;
  return error;
}

NeuralError NeuralError::from(const json::JsonError& error) { return json(error.what()); }

NeuralError NeuralError::from(const json::FileError& error) { return io(error.what()); }

NeuralError NeuralError::checksum_mismatch(std::string expected, std::string actual) {
  NeuralError error(NeuralErrorKind::ChecksumMismatch);
  error.expected_text_ = std::move(expected);
  error.actual_text_ = std::move(actual);
  error.display_ = "checksum mismatch: expected " + error.expected_text_ + ", got " + error.actual_text_;
  return error;
}

NeuralError NeuralError::duplicate_id(std::uint64_t id) {
  NeuralError error(NeuralErrorKind::DuplicateId);
  error.id_ = id;
  error.display_ = "duplicate embedding id: " + std::to_string(id);
  return error;
}

NeuralError NeuralError::invalid_row_count(std::size_t expected, std::size_t actual) {
  NeuralError error(NeuralErrorKind::InvalidRowCount);
  error.expected_count_ = expected;
  error.actual_count_ = actual;
  error.display_ =
      "row count mismatch: expected " + std::to_string(expected) + ", got " + std::to_string(actual);
  return error;
}

std::string NeuralError::debug_string() const {
  switch (kind_) {
    case NeuralErrorKind::InvalidArgument: return "InvalidArgument(" + quoted(message_) + ")";
    case NeuralErrorKind::Io: return "Io(" + quoted(message_) + ")";
    case NeuralErrorKind::Json: return "Json(" + quoted(message_) + ")";
    case NeuralErrorKind::ChecksumMismatch:
      return "ChecksumMismatch { expected: " + quoted(expected_text_) + ", actual: " + quoted(actual_text_) + " }";
    case NeuralErrorKind::DuplicateId: return "DuplicateId(" + std::to_string(id_) + ")";
    case NeuralErrorKind::InvalidRowCount:
      return "InvalidRowCount { expected: " + std::to_string(expected_count_) +
             ", actual: " + std::to_string(actual_count_) + " }";
  }
  return display_;
}

void throw_invalid_argument(std::string message) { throw NeuralError::invalid_argument(std::move(message)); }

}  // namespace vantrel::neural

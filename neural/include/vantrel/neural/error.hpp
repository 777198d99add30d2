#pragma once

// The one error type of the neural components. Every operation of the graph embeddings fails by
// throwing a NeuralError; what() is the display text users see, message() the bare payload text.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace vantrel::json {
class JsonError;
class FileError;
}  // namespace vantrel::json

namespace vantrel::neural {

// The variants, in the order the Python boundary and the artifact code know them.
enum class NeuralErrorKind { InvalidArgument, Io, Json, ChecksumMismatch, DuplicateId, InvalidRowCount };

class NeuralError : public std::exception {
 public:
  // A validation failure, or another component's failure text carried unchanged.
  static NeuralError invalid_argument(std::string message);
  // A file-system failure, with the platform's own description.
  static NeuralError io(std::string description);
  // A JSON reader or writer failure, with the JSON layer's display text.
  static NeuralError json(std::string description);
  // The JSON layer's reader or writer failure (Json) and a failed file operation (Io), each with
  // its own display text, so that file and JSON glue pass them on unchanged.
  static NeuralError from(const json::JsonError& error);
  static NeuralError from(const json::FileError& error);
  static NeuralError checksum_mismatch(std::string expected, std::string actual);
  static NeuralError duplicate_id(std::uint64_t id);
  static NeuralError invalid_row_count(std::size_t expected, std::size_t actual);

  NeuralErrorKind kind() const noexcept { return kind_; }
  // The payload text of the three text variants (empty for the others).
  const std::string& message() const noexcept { return message_; }
  // ChecksumMismatch: the stored and the computed checksum.
  const std::string& expected_text() const noexcept { return expected_text_; }
  const std::string& actual_text() const noexcept { return actual_text_; }
  // DuplicateId.
  std::uint64_t id() const noexcept { return id_; }
  // InvalidRowCount.
  std::size_t expected_count() const noexcept { return expected_count_; }
  std::size_t actual_count() const noexcept { return actual_count_; }

  const char* what() const noexcept override { return display_.c_str(); }

  // The variant's name and its payload, for internal-failure reports and test output.
  std::string debug_string() const;

 private:
  explicit NeuralError(NeuralErrorKind kind) : kind_(kind) {}

  NeuralErrorKind kind_;
  std::string message_;
  std::string expected_text_;
  std::string actual_text_;
  std::uint64_t id_ = 0;
  std::size_t expected_count_ = 0;
  std::size_t actual_count_ = 0;
  std::string display_;
};

// Shorthand for the validation failures that fill the engines.
[[noreturn]] void throw_invalid_argument(std::string message);

}  // namespace vantrel::neural

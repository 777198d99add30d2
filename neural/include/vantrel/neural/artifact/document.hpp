#pragma once

// The rules every neural document follows: the graph encoders, the embedding tables, the
// standalone models and the deep decision models write and read their records through these.
//
// Writing: keys in declaration order, each number in the shortest text that reads back to the
// same value at its own precision (json/'s number format); files indented by two spaces, texts
// returned by functions compact. JSON has no text for NaN or an infinity, and the reader takes no
// null back as a number, so a record holding one is refused before anything is written, naming
// the field.
// Reading: exactly one value with only whitespace after it (a byte-order mark is not skipped),
// at most 127 levels of nesting, records read by json/'s record rules; every failure is
// NeuralError Json carrying the reader's message and position.
// Files: saved atomically (a temporary file beside the target, then renamed over it), so a failed
// save leaves the old file as it was; read whole, and refused unless the text is UTF-8. File
// failures are NeuralError Io.

#include <span>
#include <string>
#include <string_view>

#include "vantrel/json/codec.hpp"
#include "vantrel/json/error.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

// NeuralError Json "cannot write {field}: it holds a non-finite number" unless finite.
void require_finite_for_writing(double value, std::string_view field);
void require_finite_for_writing(std::span<const float> values, std::string_view field);
void require_finite_for_writing(std::span<const double> values, std::string_view field);

// The record's text through its codec. The caller runs the record's own writability checks
// first; the writer itself cannot fail.
template <class T, class C = json::Codec<T>>
std::string neural_document_text(const T& record, json::Layout layout = json::Layout::Pretty) {
  std::string out;
  out.reserve(128);
  json::write_to<T, C>(out, record, layout);
  return out;
}

// One document of type T; failures become NeuralError Json.
template <class T, class C = json::Codec<T>>
T read_neural_document(std::string_view text) {
  try {
    return json::from_text<T, C>(text);
  } catch (const json::JsonError& error) {
    throw NeuralError::from(error);
  }
}

// Writes `text` to `path` atomically (NeuralError Io on failure).
void write_neural_artifact_file(const std::string& path, std::string_view text);

// The whole text of the file at `path`: NeuralError Io when it cannot be read, and Io "stream did
// not contain valid UTF-8" when its bytes are not UTF-8.
std::string read_neural_artifact_text(const std::string& path);

// The file at `path` read as one document of type T.
template <class T, class C = json::Codec<T>>
T read_neural_artifact_file(const std::string& path) {
  return read_neural_document<T, C>(read_neural_artifact_text(path));
}

}  // namespace vantrel::neural

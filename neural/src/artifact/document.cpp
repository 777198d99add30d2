#include "vantrel/neural/artifact/document.hpp"

#include <cmath>

#include "vantrel/json/file.hpp"
#include "vantrel/json/utf8.hpp"

namespace vantrel::neural {

namespace {
[[noreturn]] void refuse_non_finite(std::string_view field) {
  throw NeuralError::json("cannot write " + std::string(field) + ": it holds a non-finite number");
}
}  // namespace

void require_finite_for_writing(double value, std::string_view field) {
  if (!std::isfinite(value)) refuse_non_finite(field);
}

void require_finite_for_writing(std::span<const float> values, std::string_view field) {
  for (const float v : values) {
    if (!std::isfinite(v)) refuse_non_finite(field);
  }
}

void require_finite_for_writing(std::span<const double> values, std::string_view field) {
  for (const double v : values) {
    if (!std::isfinite(v)) refuse_non_finite(field);
  }
}

void write_neural_artifact_file(const std::string& path, std::string_view text) {
  try {
    json::write_file_atomically(path, text);
  } catch (const json::FileError& error) {
    throw NeuralError::from(error);
  }
}

std::string read_neural_artifact_text(const std::string& path) {
  std::string text;
  try {
    text = json::read_file(path);
  } catch (const json::FileError& error) {
    throw NeuralError::from(error);
  }
  if (!json::valid_utf8(text)) throw NeuralError::io("stream did not contain valid UTF-8");
  return text;
}

}  // namespace vantrel::neural

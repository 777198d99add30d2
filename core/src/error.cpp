#include "vantrel/core/error.hpp"

#include <utility>

namespace vantrel::core {

namespace {
const char* prefix_of(ModelErrorKind kind) {
  switch (kind) {
    case ModelErrorKind::InvalidInput: return "invalid input: ";
    case ModelErrorKind::Io: return "model IO error: ";
    case ModelErrorKind::Serialization: return "serialization error: ";
  }
  return "invalid input: ";
}
}  // namespace

ModelError::ModelError(ModelErrorKind kind, std::string message)
    : kind_(kind), message_(std::move(message)), display_(prefix_of(kind) + message_) {}

ModelError ModelError::invalid_input(std::string message) {
  return ModelError(ModelErrorKind::InvalidInput, std::move(message));
}
ModelError ModelError::io(std::string io_error_text) { return ModelError(ModelErrorKind::Io, std::move(io_error_text)); }
ModelError ModelError::serialization(std::string json_error_text) {
  return ModelError(ModelErrorKind::Serialization, std::move(json_error_text));
}

void throw_invalid_input(std::string message) { throw ModelError::invalid_input(std::move(message)); }

}  // namespace vantrel::core

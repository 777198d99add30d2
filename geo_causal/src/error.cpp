#include "vantrel/geo_causal/error.hpp"

#include <utility>

#include "vantrel/json/writer.hpp"

namespace vantrel::geo_causal {

GeoCausalError::GeoCausalError(GeoCausalErrorKind kind, std::string message)
    : kind_(kind), message_(std::move(message)) {}

GeoCausalError GeoCausalError::invalid_input(std::string message) {
  return GeoCausalError(GeoCausalErrorKind::InvalidInput, std::move(message));
}

std::string GeoCausalError::debug_string() const {
  std::string text = "InvalidInput(";
  json::append_string_literal(text, message_);
  text += ')';
  return text;
}

void throw_invalid_input(std::string message) { throw GeoCausalError::invalid_input(std::move(message)); }

}  // namespace vantrel::geo_causal

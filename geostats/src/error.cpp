#include "vantrel/geostats/error.hpp"

#include <utility>

namespace vantrel::geostats {

GeostatsError::GeostatsError(GeostatsErrorKind kind, std::string message, std::string display)
    : kind_(kind), message_(std::move(message)), display_(std::move(display)) {}

GeostatsError GeostatsError::invalid_input(std::string message) {
  std::string display = "invalid input: " + message;
  return {GeostatsErrorKind::InvalidInput, std::move(message), std::move(display)};
}

GeostatsError GeostatsError::not_fitted() { return {GeostatsErrorKind::NotFitted, {}, "model is not fitted"}; }

GeostatsError GeostatsError::linear_solve(std::string message) {
  std::string display = "linear solve failed: " + message;
  return {GeostatsErrorKind::LinearSolve, std::move(message), std::move(display)};
}

}  // namespace vantrel::geostats

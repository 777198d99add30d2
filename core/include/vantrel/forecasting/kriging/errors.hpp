#pragma once
// The one kriging failure callers may act on: a prediction that found fewer neighbours than it needs.
// It is an ordinary ModelError (InvalidInput) to everyone else; a caller that can fall back to no
// spatial correction catches this type instead of reading the message.

#include <string>
#include <utility>

#include "vantrel/core/error.hpp"

namespace vantrel::forecasting {

class KrigingNeighborShortfall : public core::ModelError {
 public:
  explicit KrigingNeighborShortfall(std::string message)
      : core::ModelError(core::ModelError::invalid_input(std::move(message))) {}
};

}  // namespace vantrel::forecasting

#pragma once

// Artifact texts write a non-finite number as null, which no reader takes back; the writers
// refuse such a record instead, naming the first field that holds one.

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "vantrel/neural/error.hpp"

namespace vantrel::neural::detail {

inline void require_finite(float value, const std::string& field) {
  if (!std::isfinite(value)) throw NeuralError::json("cannot write " + field + ": it holds a non-finite number");
}

inline void require_finite(std::span<const float> values, const std::string& field) {
  for (const float v : values) require_finite(v, field);
}

}  // namespace vantrel::neural::detail

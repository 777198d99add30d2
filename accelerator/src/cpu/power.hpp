#pragma once

#include <cstdint>

namespace vantrel::accel::cpu {

// base^exponent by repeated squaring over the exponent's bits, in single precision. The bias
// corrections of the optimizers depend on this exact sequence of roundings.
inline float integer_power(float base, std::uint32_t exponent) {
  float result = (exponent & 1u) != 0 ? base : 1.0f;
  exponent >>= 1;
  while (exponent != 0) {
    base = base * base;
    if ((exponent & 1u) != 0) result = result * base;
    exponent >>= 1;
  }
  return result;
}

}  // namespace vantrel::accel::cpu

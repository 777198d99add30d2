#pragma once

#include <cstdint>
#include <string_view>

namespace vantrel::core {

// Kernels of soft routing, in declaration order.
enum class FuzzyKernel : std::uint8_t { Linear, Gaussian, Exponential, Bisquare, Epanechnikov, Tricube };

// The variant name ("Linear", "Gaussian", ...).
std::string_view fuzzy_kernel_name(FuzzyKernel kernel);

}  // namespace vantrel::core

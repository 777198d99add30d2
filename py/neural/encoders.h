// What the three GraphSAGE-family encoder classes share.
#pragma once

#include <array>

#include <vantrel/accel/backend.hpp>

namespace vantrel::py::neural {

// The operations a GraphSAGE-family encoder resolves its backend for, in this order.
inline constexpr std::array<accel::AcceleratorOperation, 3> graphsage_operations{
    accel::AcceleratorOperation::Dense, accel::AcceleratorOperation::CsrDiffusion,
    accel::AcceleratorOperation::CsrDiffusionBackward};

}  // namespace vantrel::py::neural

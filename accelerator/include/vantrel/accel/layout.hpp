#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace vantrel::accel {

// (source id, target id) of one scored pair.
using NodePair = std::pair<std::size_t, std::size_t>;

// Host-side layouts shared by the GPU backends when they upload inputs and download results.

// Each double as the nearest float, in order.
std::vector<float> narrow_to_f32(std::span<const double> values);
// Source then target of each pair, each id cut to its low 32 bits.
std::vector<std::uint32_t> flatten_pair_ids_u32(std::span<const NodePair> pairs);

}  // namespace vantrel::accel

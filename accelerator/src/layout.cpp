#include "vantrel/accel/layout.hpp"

namespace vantrel::accel {

std::vector<float> narrow_to_f32(std::span<const double> values) {
  std::vector<float> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = static_cast<float>(values[i]);
  return out;
}

std::vector<std::uint32_t> flatten_pair_ids_u32(std::span<const NodePair> pairs) {
  std::vector<std::uint32_t> flat;
  flat.reserve(pairs.size() * 2);
  for (const auto& [source, target] : pairs) {
    flat.push_back(static_cast<std::uint32_t>(source));
    flat.push_back(static_cast<std::uint32_t>(target));
  }
  return flat;
}

}  // namespace vantrel::accel

#include "vantrel/accel/layout.hpp"

#include <algorithm>

namespace vantrel::accel {

std::vector<float> flatten_rows_f32(std::span<const std::vector<float>> rows) {
  std::size_t total = 0;
  for (const auto& row : rows) total += row.size();
  std::vector<float> flat;
  flat.reserve(total);
  for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
  return flat;
}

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

std::vector<std::vector<float>> split_rows_f32(std::span<const float> values, std::size_t width) {
  std::vector<std::vector<float>> rows;
  if (width == 0) return rows;
  rows.reserve((values.size() + width - 1) / width);
  for (std::size_t start = 0; start < values.size(); start += width) {
    const std::size_t end = std::min(values.size(), start + width);
    rows.emplace_back(values.begin() + static_cast<std::ptrdiff_t>(start),
                      values.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return rows;
}

}  // namespace vantrel::accel

#include "host_layout.hpp"

#include <algorithm>
#include <cmath>

#include "vantrel/accel/scalar_graph.hpp"

namespace vantrel::accel::metal {

std::size_t LevelSchedule::level_size(std::size_t level) const {
  const std::size_t end = level + 1 < offsets.size() ? offsets[level + 1] : schedule.size();
  return end - offsets[level];
}

LevelSchedule scalar_graph_levels(std::span<const std::uint8_t> opcodes,
                                  std::span<const std::uint32_t> left,
                                  std::span<const std::uint32_t> right) {
  const std::size_t n = opcodes.size();
  std::vector<std::uint32_t> level(n, 0);
  std::uint32_t highest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t opcode = opcodes[i];
    if (is_scalar_leaf(opcode)) continue;
    std::uint32_t deepest = level[left[i]];
    if (is_scalar_binary(opcode)) deepest = std::max(deepest, level[right[i]]);
    level[i] = deepest + 1;
    highest = std::max(highest, level[i]);
  }

  LevelSchedule result;
  std::vector<std::uint32_t> counts(static_cast<std::size_t>(highest) + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (level[i] != 0) ++counts[level[i]];
  }
  result.offsets.resize(counts.size());
  std::uint32_t position = 0;
  for (std::size_t k = 0; k < counts.size(); ++k) {
    result.offsets[k] = position;
    position += counts[k];
  }
  result.schedule.resize(position);
  std::vector<std::uint32_t> next(result.offsets);
  for (std::size_t i = 0; i < n; ++i) {
    if (level[i] != 0) result.schedule[next[level[i]]++] = static_cast<std::uint32_t>(i);
  }
  return result;
}

std::vector<std::uint32_t> csr_edge_rows(std::span<const std::uint32_t> indptr) {
  std::vector<std::uint32_t> rows(indptr.empty() ? 0 : indptr.back());
  for (std::size_t r = 0; r + 1 < indptr.size(); ++r) {
    for (std::uint32_t e = indptr[r]; e < indptr[r + 1]; ++e) rows[e] = static_cast<std::uint32_t>(r);
  }
  return rows;
}

float integer_power_correction(float beta, std::uint32_t step) {
  float power = (step & 1u) != 0 ? beta : 1.0f;
  float base = beta;
  for (std::uint32_t rest = step >> 1; rest != 0; rest >>= 1) {
    base = base * base;
    if ((rest & 1u) != 0) power = power * base;
  }
  return 1.0f - power;
}

float real_power_correction(float beta, std::uint32_t step) {
  return 1.0f - std::pow(beta, static_cast<float>(step));
}

}  // namespace vantrel::accel::metal

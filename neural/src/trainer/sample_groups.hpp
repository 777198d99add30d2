#pragma once

// The trainer's samples grouped by id: per distinct id its sample count and mean target, the
// groups in ascending id order.

#include <cstdint>
#include <span>
#include <vector>

namespace vantrel::neural::detail {

struct SampleGroups {
  std::vector<std::uint64_t> ids;
  std::vector<double> supports;  // sample counts
  std::vector<double> means;     // each the id's targets, widened to double, summed in sample order, over the count
};

SampleGroups group_samples(std::span<const std::uint64_t> ids, std::span<const float> target);

}  // namespace vantrel::neural::detail

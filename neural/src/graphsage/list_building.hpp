#pragma once

// Neighbour lists built from a stream of (list, id) entries: counted, filled in entry order, then
// every list sorted ascending with its duplicates removed.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "numeric.hpp"
#include "parallel.hpp"
#include "vantrel/neural/graphsage/graph.hpp"

namespace vantrel::neural::detail {

// `entries(emit)` must call emit(list, id) for every entry, the same entries each time it is run
// (it runs twice).
template <class Entries>
NeighborLists sorted_distinct_lists(std::size_t list_count, Entries&& entries) {
  std::vector<std::size_t> counts(allocatable_plus_one<std::size_t>(list_count), 0);
  entries([&](std::size_t list, std::uint64_t) { ++counts[list + 1]; });
  for (std::size_t l = 0; l < list_count; ++l) counts[l + 1] += counts[l];
  std::vector<std::uint64_t> ids(counts[list_count]);
  {
    std::vector<std::size_t> cursor(counts.begin(), counts.end() - 1);
    entries([&](std::size_t list, std::uint64_t id) { ids[cursor[list]++] = id; });
  }
  // Sort and deduplicate in place, remembering each list's new length.
  std::vector<std::size_t> lengths(list_count, 0);
  parallel_blocks(list_count, 1024, [&](std::size_t begin, std::size_t end) {
    for (std::size_t l = begin; l < end; ++l) {
      auto first = ids.begin() + static_cast<std::ptrdiff_t>(counts[l]);
      auto last = ids.begin() + static_cast<std::ptrdiff_t>(counts[l + 1]);
      std::sort(first, last);
      lengths[l] = static_cast<std::size_t>(std::unique(first, last) - first);
    }
  });
  NeighborLists out;
  out.offsets.assign(list_count + 1, 0);
  for (std::size_t l = 0; l < list_count; ++l) out.offsets[l + 1] = out.offsets[l] + lengths[l];
  out.ids.resize(out.offsets[list_count]);
  parallel_blocks(list_count, 1024, [&](std::size_t begin, std::size_t end) {
    for (std::size_t l = begin; l < end; ++l) {
      std::copy_n(ids.begin() + static_cast<std::ptrdiff_t>(counts[l]), lengths[l],
                  out.ids.begin() + static_cast<std::ptrdiff_t>(out.offsets[l]));
    }
  });
  return out;
}

}  // namespace vantrel::neural::detail

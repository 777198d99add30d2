#include "vantrel/core/tree/builder/row_partition.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include <tbb/parallel_for.h>

#include "vantrel/core/tree/builder/row_chunks.hpp"

namespace vantrel::core {

void partition_rows_by_codes(std::span<const RowIndex> rows, std::span<const std::uint16_t> codes,
                             std::size_t bin, std::span<RowIndex> left, std::span<RowIndex> right,
                             bool parallel_allowed, std::size_t workers) {
  const std::size_t n = rows.size();
  if (left.size() + right.size() != n) throw std::logic_error("partition targets do not match the node size");
  // The missing code (0xFFFF) is above every bin, so one comparison sends it right.
  const auto goes_left = [codes, bin](RowIndex r) -> std::size_t { return codes[r] <= bin ? 1 : 0; };
  // Writes rows [begin, end) to their sides starting at positions li and ri, where those rows fill the
  // sides up to l_end and r_end. Which side a row takes is unpredictable, so while neither side can be
  // full every row is stored at both positions and only its own side's position advances: the store on
  // the other side lands on that side's next free slot, inside its range, which a later row of that side
  // overwrites. Once one side is full the remaining rows are checked one by one.
  const auto write_range = [&](std::size_t begin, std::size_t end, std::size_t li, std::size_t ri, std::size_t l_end,
                               std::size_t r_end) {
    RowIndex* const l = left.data();
    RowIndex* const rt = right.data();
    std::size_t i = begin;
    while (i < end && li < l_end && ri < r_end) {
      const std::size_t stop = i + std::min({l_end - li, r_end - ri, end - i});
      for (; i < stop; ++i) {
        const RowIndex r = rows[i];
        const std::size_t gl = goes_left(r);
        l[li] = r;
        rt[ri] = r;
        li += gl;
        ri += 1 - gl;
      }
    }
    for (; i < end; ++i) {
      const RowIndex r = rows[i];
      if (goes_left(r)) {
        if (li >= l_end) throw std::logic_error("partition counts disagree with the histogram");
        l[li++] = r;
      } else {
        if (ri >= r_end) throw std::logic_error("partition counts disagree with the histogram");
        rt[ri++] = r;
      }
    }
    return std::pair<std::size_t, std::size_t>{li, ri};
  };
  const auto count_left = [&](std::size_t begin, std::size_t end) {
    std::size_t count = 0;
    for (std::size_t i = begin; i < end; ++i) count += goes_left(rows[i]);
    return count;
  };
  // Each side keeps the node's order whatever the blocks, so their length only sets the tasks' size:
  // short blocks share the node out evenly even when some workers are held up elsewhere.
  constexpr std::size_t kPartitionBlockRows = 8192;
  const std::size_t chunk = kPartitionBlockRows;
  const std::size_t chunks = (n + chunk - 1) / chunk;
  if (!parallel_allowed || workers <= 1 || n < kParallelNodeRows || chunks == 1) {
    // One pass; the counts the histogram gave bound the writes.
    const auto [li, ri] = write_range(0, n, 0, 0, left.size(), right.size());
    if (li != left.size() || ri != right.size()) throw std::logic_error("partition counts disagree with the histogram");
    return;
  }
  std::vector<std::size_t> left_counts(chunks, 0);
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
    const std::size_t begin = c * chunk, end = std::min(n, begin + chunk);
    left_counts[c] = count_left(begin, end);
  });
  std::vector<std::size_t> left_start(chunks), right_start(chunks);
  std::size_t l = 0, rr = 0;
  for (std::size_t c = 0; c < chunks; ++c) {
    left_start[c] = l;
    right_start[c] = rr;
    const std::size_t begin = c * chunk, end = std::min(n, begin + chunk);
    l += left_counts[c];
    rr += (end - begin) - left_counts[c];
  }
  if (l != left.size()) throw std::logic_error("partition counts disagree with the histogram");
  // Each chunk writes its own contiguous ranges, so the concatenation keeps the node's order.
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
    const std::size_t begin = c * chunk, end = std::min(n, begin + chunk);
    write_range(begin, end, left_start[c], right_start[c], left_start[c] + left_counts[c],
                right_start[c] + (end - begin) - left_counts[c]);
  });
}

}  // namespace vantrel::core

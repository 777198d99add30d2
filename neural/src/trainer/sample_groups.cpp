#include "sample_groups.hpp"

#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cstddef>

#include "numeric.hpp"
#include "vantrel/accel/interrupt.hpp"

namespace vantrel::neural::detail {

namespace {

// Samples are first dealt into buckets by hash, each bucket then grouped on its own: a bucket's
// table stays small enough for the cache, where one table over all ids would cost a cache miss
// per sample. Dealing keeps sample order inside every bucket, so each id's targets are summed in
// sample order whatever the number of threads.
constexpr unsigned bucket_bits = 6;
constexpr std::size_t buckets = std::size_t{1} << bucket_bits;
// Samples per dealing task; fixed, so the dealing does not depend on the pool either.
constexpr std::size_t chunk = std::size_t{1} << 16;

// SplitMix64's finaliser: ids that differ in any bit land in unrelated slots and buckets.
std::uint64_t mix(std::uint64_t z) noexcept {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::size_t bucket_of(std::uint64_t id) noexcept { return static_cast<std::size_t>(mix(id) >> (64 - bucket_bits)); }

struct Group {
  std::uint64_t id;
  double sum;
  std::uint64_t count;  // 0 marks an empty slot
};

// Sums and counts per id over the samples of one bucket (or of all, when few), open addressing
// with linear probing, never more than half full: it holds room for every sample being a new id.
void group_into(const std::uint64_t* ids, const float* target, std::size_t n, std::vector<Group>& out) {
  std::size_t capacity = 16;
  while (capacity < n * 2) capacity *= 2;
  const std::size_t mask = capacity - 1;
  std::vector<Group> slots(allocatable<Group>(capacity), Group{0, 0.0, 0});
  for (std::size_t s = 0; s < n; ++s) {
    accel::check_interrupt_every(s, chunk);
    const std::uint64_t id = ids[s];
    std::size_t slot = static_cast<std::size_t>(mix(id)) & mask;
    while (slots[slot].count != 0 && slots[slot].id != id) slot = (slot + 1) & mask;
    Group& group = slots[slot];
    group.id = id;
    group.sum += static_cast<double>(target[s]);
    ++group.count;
  }
  for (const Group& group : slots) {
    if (group.count != 0) out.push_back(group);
  }
}

}  // namespace

SampleGroups group_samples(std::span<const std::uint64_t> ids, std::span<const float> target) {
  const std::size_t n = ids.size();
  std::vector<Group> groups;
  if (n <= chunk) {
    group_into(ids.data(), target.data(), n, groups);
  } else {
    // Count per chunk and bucket, then give every (bucket, chunk) its place: buckets one after
    // another, inside a bucket the chunks in sample order.
    const std::size_t chunks = (n + chunk - 1) / chunk;
    std::vector<std::size_t> places(allocatable<std::size_t>(chunks * buckets), 0);
    // Every task starts with a poll: the thread that started the grouping answers a stop there.
    tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
      accel::check_interrupt();
      std::size_t* count = places.data() + c * buckets;
      const std::size_t end = std::min(n, (c + 1) * chunk);
      for (std::size_t s = c * chunk; s < end; ++s) ++count[bucket_of(ids[s])];
    });
    std::vector<std::size_t> bucket_start(buckets + 1);
    std::size_t place = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
      bucket_start[b] = place;
      for (std::size_t c = 0; c < chunks; ++c) {
        const std::size_t count = places[c * buckets + b];
        places[c * buckets + b] = place;
        place += count;
      }
    }
    bucket_start[buckets] = place;
    std::vector<std::uint64_t> dealt_ids(allocatable<std::uint64_t>(n));
    std::vector<float> dealt_target(allocatable<float>(n));
    tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
      accel::check_interrupt();
      std::size_t* next = places.data() + c * buckets;
      const std::size_t end = std::min(n, (c + 1) * chunk);
      for (std::size_t s = c * chunk; s < end; ++s) {
        const std::size_t at = next[bucket_of(ids[s])]++;
        dealt_ids[at] = ids[s];
        dealt_target[at] = target[s];
      }
    });
    std::vector<std::vector<Group>> per_bucket(buckets);
    tbb::parallel_for(std::size_t{0}, buckets, [&](std::size_t b) {
      const std::size_t first = bucket_start[b];
      group_into(dealt_ids.data() + first, dealt_target.data() + first, bucket_start[b + 1] - first, per_bucket[b]);
    });
    std::size_t total = 0;
    for (const auto& bucket : per_bucket) total += bucket.size();
    groups.reserve(total);
    for (const auto& bucket : per_bucket) groups.insert(groups.end(), bucket.begin(), bucket.end());
  }
  // Ids are distinct, so any sort gives the one ascending order.
  tbb::parallel_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.id < b.id; });
  SampleGroups result;
  result.ids.resize(groups.size());
  result.supports.resize(groups.size());
  result.means.resize(groups.size());
  for (std::size_t k = 0; k < groups.size(); ++k) {
    const double count = static_cast<double>(groups[k].count);
    result.ids[k] = groups[k].id;
    result.supports[k] = count;
    result.means[k] = groups[k].sum / count;
  }
  return result;
}

}  // namespace vantrel::neural::detail

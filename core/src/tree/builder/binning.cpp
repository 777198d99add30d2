#include "vantrel/core/tree/builder/binning.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

namespace vantrel::core {

std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  // Negative doubles order backwards by magnitude: flip every bit but the sign.
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

std::vector<double> midpoint_cut_points(std::span<const double> distinct_ascending) {
  std::vector<double> cuts;
  for (std::size_t i = 1; i < distinct_ascending.size(); ++i) {
    const double mid = (distinct_ascending[i - 1] + distinct_ascending[i]) / 2.0;
    if (std::isfinite(mid)) cuts.push_back(mid);
  }
  return cuts;
}

std::vector<double> equal_width_cut_points(double lo, double scale, double hi, std::size_t bins) {
  std::vector<double> cuts;
  for (std::size_t k = 1; k < bins; ++k) {
    const double cut = lo + static_cast<double>(k) / scale;
    if (cut < hi) cuts.push_back(cut);
  }
  return cuts;
}

namespace {

// The widest radix digit (2048 counters of a pass stay in the first-level cache).
constexpr unsigned kMaxDigitBits = 11;
// Inputs up to this length are sorted in one piece (with their scratch they stay within a core's cache).
constexpr std::size_t kSortInOnePiece = std::size_t{1} << 15;
// Keys per range of the classified sort, on average, and the most ranges.
constexpr std::size_t kKeysPerRange = 2048;
constexpr std::size_t kMaxRanges = 256;
// Sample keys drawn per range for the splitters.
constexpr std::size_t kSamplesPerRange = 16;
// Keys per task of the classification and scatter passes.
constexpr std::size_t kSortChunk = std::size_t{1} << 16;

// Stable LSD radix sort of keys[0, n) (rows moved alongside when Rows), with `key_tmp`/`row_tmp` of n
// entries as the other buffer. The sorted keys end in `keys` when `into_tmp` is false, else in the
// other buffer. Only the low bits in which the keys differ are sorted on, in as few passes of at most
// kMaxDigitBits bits as they need.
template <bool Rows, class Count>
void radix_sort(std::uint64_t* keys, std::uint32_t* rows, std::uint64_t* key_tmp, std::uint32_t* row_tmp,
                std::size_t n, bool into_tmp) {
  std::uint64_t* src = keys;
  std::uint32_t* src_rows = rows;
  std::uint64_t* dst = key_tmp;
  std::uint32_t* dst_rows = row_tmp;
  if (n < 64) {
    // Insertion sort (stable: an entry moves only past greater keys).
    for (std::size_t i = 1; i < n; ++i) {
      const std::uint64_t k = keys[i];
      std::size_t j = i;
      if constexpr (Rows) {
        const std::uint32_t r = rows[i];
        for (; j > 0 && keys[j - 1] > k; --j) {
          keys[j] = keys[j - 1];
          rows[j] = rows[j - 1];
        }
        rows[j] = r;
      } else {
        for (; j > 0 && keys[j - 1] > k; --j) keys[j] = keys[j - 1];
      }
      keys[j] = k;
    }
  } else {
    std::uint64_t differ = 0;
    const std::uint64_t first = keys[0];
    for (std::size_t i = 0; i < n; ++i) differ |= keys[i] ^ first;
    const unsigned width = 64 - static_cast<unsigned>(std::countl_zero(differ));
    if (width > 0) {
      const unsigned passes = (width + kMaxDigitBits - 1) / kMaxDigitBits;
      const unsigned bits = (width + passes - 1) / passes;
      const std::size_t radix = std::size_t{1} << bits;
      const std::uint64_t mask = radix - 1;
      // Every pass's counts come from one pass over the keys.
      std::vector<Count> counts(passes * radix, 0);
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t k = keys[i];
        for (unsigned d = 0; d < passes; ++d) ++counts[d * radix + ((k >> (d * bits)) & mask)];
      }
      for (unsigned d = 0; d < passes; ++d) {
        const unsigned shift = d * bits;
        Count* const at = counts.data() + d * radix;
        Count sum = 0;
        for (std::size_t c = 0; c < radix; ++c) {
          const Count here = at[c];
          at[c] = sum;
          sum += here;
        }
        for (std::size_t i = 0; i < n; ++i) {
          const std::uint64_t k = src[i];
          const Count p = at[(k >> shift) & mask]++;
          dst[p] = k;
          if constexpr (Rows) dst_rows[p] = src_rows[i];
        }
        std::swap(src, dst);
        std::swap(src_rows, dst_rows);
      }
    }
  }
  std::uint64_t* const want = into_tmp ? key_tmp : keys;
  if (src != want) {
    std::copy(src, src + n, dst);
    if constexpr (Rows) std::copy(src_rows, src_rows + n, dst_rows);
  }
}

template <bool Rows>
void radix_sort(std::uint64_t* keys, std::uint32_t* rows, std::uint64_t* key_tmp, std::uint32_t* row_tmp,
                std::size_t n, bool into_tmp) {
  if (n <= UINT32_MAX) {
    radix_sort<Rows, std::uint32_t>(keys, rows, key_tmp, row_tmp, n, into_tmp);
  } else {
    radix_sort<Rows, std::size_t>(keys, rows, key_tmp, row_tmp, n, into_tmp);
  }
}

// Sorts keys[0, n) (rows alongside), stably, with the scratch buffers of n entries. With `aside`
// (keys only), the keys stay as they are and the sorted keys go to the scratch instead, each key's
// range (below) to `range_scratch` and the first key of every range to *aside.
template <bool Rows>
void sort_keys_with(std::uint64_t* keys, std::uint32_t* rows, std::uint64_t* key_tmp, std::uint32_t* row_tmp,
                    std::size_t n, std::span<std::uint8_t> range_scratch, std::vector<std::uint64_t>* aside) {
  if (n <= kSortInOnePiece) {
    if (aside != nullptr) {
      aside->assign(1, 0);
      std::fill_n(range_scratch.data(), n, std::uint8_t{0});
      std::copy(keys, keys + n, key_tmp);
      const auto other = std::make_unique_for_overwrite<std::uint64_t[]>(n);
      radix_sort<false>(key_tmp, nullptr, other.get(), nullptr, n, false);
      return;
    }
    radix_sort<Rows>(keys, rows, key_tmp, row_tmp, n, false);
    return;
  }
  // Splitters from evenly spaced sample keys. Range b holds the keys with exactly b splitters at or
  // below them, so every key of a range is below every key of the next.
  const std::size_t ranges = std::clamp<std::size_t>(std::bit_ceil(n / kKeysPerRange), 2, kMaxRanges);
  const unsigned levels = static_cast<unsigned>(std::countr_zero(ranges));
  std::vector<std::uint64_t> sample(ranges * kSamplesPerRange);
  for (std::size_t i = 0; i < sample.size(); ++i) sample[i] = keys[i * n / sample.size()];
  std::sort(sample.begin(), sample.end());
  // The splitters as an implicit search tree: node i's children are 2i and 2i + 1 (node 0 unused).
  std::vector<std::uint64_t> tree(ranges, 0);
  {
    std::size_t next = 1;
    const auto place = [&](auto&& self, std::size_t node) -> void {
      if (node >= ranges) return;
      self(self, 2 * node);
      tree[node] = sample[next++ * kSamplesPerRange];
      self(self, 2 * node + 1);
    };
    place(place, 1);
  }
  const auto range_of = [&tree, levels, ranges](std::uint64_t k) {
    std::size_t node = 1;
    for (unsigned l = 0; l < levels; ++l) node = 2 * node + (k >= tree[node] ? 1 : 0);
    return node - ranges;
  };
  const std::size_t chunks = (n + kSortChunk - 1) / kSortChunk;
  // counts[c * ranges + b]: chunk c's keys in range b, then where chunk c writes its first one.
  std::vector<std::size_t> counts(chunks * ranges, 0);
  std::unique_ptr<std::uint8_t[]> own_ids;
  if (range_scratch.size() < n) own_ids = std::make_unique_for_overwrite<std::uint8_t[]>(n);
  std::uint8_t* const ids = own_ids ? own_ids.get() : range_scratch.data();
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
    std::size_t* const at = counts.data() + c * ranges;
    const std::size_t end = std::min(n, (c + 1) * kSortChunk);
    std::size_t i = c * kSortChunk;
    // Eight keys descend the tree side by side, so their loads overlap.
    constexpr std::size_t kLanes = 8;
    for (; i + kLanes <= end; i += kLanes) {
      std::array<std::size_t, kLanes> node;
      node.fill(1);
      for (unsigned l = 0; l < levels; ++l) {
#pragma GCC unroll 8
        for (std::size_t j = 0; j < kLanes; ++j) node[j] = 2 * node[j] + (keys[i + j] >= tree[node[j]] ? 1 : 0);
      }
      for (std::size_t j = 0; j < kLanes; ++j) {
        ids[i + j] = static_cast<std::uint8_t>(node[j] - ranges);
        ++at[node[j] - ranges];
      }
    }
    for (; i < end; ++i) {
      const std::size_t b = range_of(keys[i]);
      ids[i] = static_cast<std::uint8_t>(b);
      ++at[b];
    }
  });
  std::vector<std::size_t> starts(ranges + 1, 0);
  std::size_t sum = 0;
  for (std::size_t b = 0; b < ranges; ++b) {
    starts[b] = sum;
    for (std::size_t c = 0; c < chunks; ++c) {
      const std::size_t here = counts[c * ranges + b];
      counts[c * ranges + b] = sum;
      sum += here;
    }
  }
  starts[ranges] = sum;
  // Chunks in order and each chunk's keys in order: equal keys keep their order.
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
    std::size_t* const at = counts.data() + c * ranges;
    const std::size_t end = std::min(n, (c + 1) * kSortChunk);
    for (std::size_t i = c * kSortChunk; i < end; ++i) {
      const std::size_t p = at[ids[i]]++;
      key_tmp[p] = keys[i];
      if constexpr (Rows) row_tmp[p] = rows[i];
    }
  });
  if (aside != nullptr) {
    aside->assign(ranges, 0);
    for (std::size_t b = 1; b < ranges; ++b) (*aside)[b] = sample[b * kSamplesPerRange];
  }
  tbb::parallel_for(std::size_t{0}, ranges, [&](std::size_t b) {
    const std::size_t begin = starts[b];
    const std::size_t len = starts[b + 1] - begin;
    if (aside != nullptr) {
      // Sorted in place in the scratch, with a buffer of its own.
      const auto other = std::make_unique_for_overwrite<std::uint64_t[]>(len);
      radix_sort<false>(key_tmp + begin, nullptr, other.get(), nullptr, len, false);
      return;
    }
    // Sorted from the scratch into place; a range of many equal keys is just copied back.
    radix_sort<Rows>(key_tmp + begin, Rows ? row_tmp + begin : nullptr, keys + begin, Rows ? rows + begin : nullptr,
                     len, true);
  });
}

// compute_cut_points over the n sorted values value(0) .. value(n - 1).
template <class Value>
std::vector<double> cut_points_of_sorted(std::size_t n, std::size_t bins, Value value) {
  if (bins < 2 || n < 2) return {};
  // The count of distinct values (a value differing from the one before it starts a new one), counted
  // in blocks by the worker pool.
  constexpr std::size_t kCountBlock = std::size_t{1} << 16;
  const std::size_t d = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(1, n, kCountBlock), std::size_t{1},
      [&value](const tbb::blocked_range<std::size_t>& range, std::size_t count) {
        double previous = value(range.begin() - 1);
        for (std::size_t i = range.begin(); i < range.end(); ++i) {
          const double v = value(i);
          count += v != previous ? 1 : 0;
          previous = v;
        }
        return count;
      },
      std::plus<>());
  // Only when there are no more than bins are the values themselves needed: each is the first of its
  // run of equal values (equal values are adjacent), the next run found by bisection.
  std::vector<double> distinct;
  if (d <= bins) {
    distinct.reserve(d);
    for (std::size_t i = 0; i < n;) {
      const double v = value(i);
      distinct.push_back(v);
      std::size_t lo = i + 1;  // value(lo - 1) == v
      std::size_t hi = n;      // no index at or past hi is in the run
      while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (value(mid) == v) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
      i = lo;
    }
  }
  const auto equal_width_over = [&]() -> std::vector<double> {
    const double lo = value(0);
    const double hi = value(n - 1);
    if (!std::isfinite(lo) || !(lo < hi)) return {};
    const double scale = static_cast<double>(bins) / (hi - lo);
    return equal_width_cut_points(lo, scale, hi, bins);
  };
  if (bins >= d) return midpoint_cut_points(distinct);
  if (n >= 10 * d) return equal_width_over();
  bool integer_valued = true;
  for (std::size_t i = 0; i < n && integer_valued; ++i) {
    const double v = value(i);
    if (i > 0 && v == value(i - 1)) continue;
    if (!(std::fabs(v - std::trunc(v)) < 1e-12)) integer_valued = false;
  }
  if (integer_valued) return equal_width_over();
  std::vector<double> cuts;
  for (std::size_t k = 1; k < bins; ++k) {
    std::size_t p = (k * n < bins) ? 1 : std::min((k * n) / bins, n - 1);
    while (p < n && value(p - 1) == value(p)) ++p;
    if (p >= n) break;
    const double cut = (value(p - 1) + value(p)) / 2.0;
    if (cuts.empty() || cut > cuts.back()) cuts.push_back(cut);
  }
  return cuts;
}

}  // namespace

void sort_keys(std::span<std::uint64_t> keys, std::span<std::uint64_t> scratch, std::span<std::uint8_t> range_scratch) {
  if (scratch.size() < keys.size()) throw std::invalid_argument("sort scratch is shorter than the keys");
  sort_keys_with<false>(keys.data(), nullptr, scratch.data(), nullptr, keys.size(), range_scratch, nullptr);
}

void sort_keys(std::span<std::uint64_t> keys, std::span<std::uint32_t> rows, std::span<std::uint64_t> key_scratch,
               std::span<std::uint32_t> row_scratch) {
  if (rows.size() != keys.size() || key_scratch.size() < keys.size() || row_scratch.size() < keys.size()) {
    throw std::invalid_argument("sort rows or scratch do not match the keys");
  }
  sort_keys_with<true>(keys.data(), rows.data(), key_scratch.data(), row_scratch.data(), keys.size(), {}, nullptr);
}

KeyRanges sort_keys_aside(std::span<const std::uint64_t> keys, std::span<std::uint64_t> sorted,
                          std::span<std::uint8_t> ranges) {
  if (sorted.size() < keys.size() || ranges.size() < keys.size()) {
    throw std::invalid_argument("sort output or ranges are shorter than the keys");
  }
  KeyRanges out;
  // The keys are only read.
  sort_keys_with<false>(const_cast<std::uint64_t*>(keys.data()), nullptr, sorted.data(), nullptr, keys.size(), ranges,
                        &out.first);
  return out;
}

KeyRangeCoder::KeyRangeCoder(const KeyRanges& bounds, std::span<const double> cut_points) {
  // A cut point c is below a finite value v exactly when its key is below v's key, once -0.0 is
  // keyed as +0.0 (both are below the same values).
  cut_keys_.resize(cut_points.size());
  for (std::size_t i = 0; i < cut_points.size(); ++i) cut_keys_[i] = sort_key(cut_points[i] == 0.0 ? 0.0 : cut_points[i]);
  // Range b's keys lie in [first[b], first[b + 1]): the cut points keyed below first[b] are below all
  // of them, those keyed at or above first[b + 1] below none, only the ones between are compared.
  const std::size_t r = bounds.first.size();
  lo_.resize(r);
  hi_.resize(r);
  const auto below = [&](std::uint64_t key) {
    return static_cast<std::size_t>(std::lower_bound(cut_keys_.begin(), cut_keys_.end(), key) - cut_keys_.begin());
  };
  std::size_t widest = 0;
  for (std::size_t b = 0; b < r; ++b) {
    lo_[b] = below(bounds.first[b]);
    hi_[b] = b + 1 < r ? below(bounds.first[b + 1]) : cut_keys_.size();
    widest = std::max(widest, hi_[b] - lo_[b]);
  }
  // When no range holds more than 16 cut points, each range's are laid out in `slots_` slots (the
  // rest hold the largest key, below no key), so every key takes the same count of comparisons.
  if (widest <= 16) {
    slots_ = widest <= 4 ? 4 : widest <= 8 ? 8 : 16;
    slot_keys_.assign(r * slots_, kNotFiniteSortKey);
    for (std::size_t b = 0; b < r; ++b) {
      std::copy(cut_keys_.begin() + static_cast<std::ptrdiff_t>(lo_[b]), cut_keys_.begin() + static_cast<std::ptrdiff_t>(hi_[b]),
                slot_keys_.begin() + static_cast<std::ptrdiff_t>(b * slots_));
    }
  }
}

namespace {

// Codes by the slots of every range: the range's first code plus its slot keys below the key.
template <std::size_t Slots>
void codes_by_slots(std::span<const std::uint64_t> keys, std::span<const std::uint8_t> ranges,
                    const std::uint64_t* slot_keys, const std::size_t* first_code, std::uint16_t* out) noexcept {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::uint64_t k = keys[i];
    const std::size_t b = ranges[i];
    const std::uint64_t* const slots = slot_keys + b * Slots;
    std::size_t below = first_code[b];
    for (std::size_t j = 0; j < Slots; ++j) below += slots[j] < k ? 1 : 0;
    out[i] = k == kNotFiniteSortKey ? kMissingBinCode : static_cast<std::uint16_t>(below);
  }
}

}  // namespace

void KeyRangeCoder::codes(std::span<const std::uint64_t> keys, std::span<const std::uint8_t> ranges,
                          std::uint16_t* out) const noexcept {
  switch (slots_) {
    case 4: return codes_by_slots<4>(keys, ranges, slot_keys_.data(), lo_.data(), out);
    case 8: return codes_by_slots<8>(keys, ranges, slot_keys_.data(), lo_.data(), out);
    case 16: return codes_by_slots<16>(keys, ranges, slot_keys_.data(), lo_.data(), out);
    default: break;
  }
  const std::uint64_t* const ck = cut_keys_.data();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::uint64_t k = keys[i];
    if (k == kNotFiniteSortKey) {
      out[i] = kMissingBinCode;
      continue;
    }
    const std::size_t b = ranges[i];
    // Branch-free count of the range's cut keys below k.
    std::size_t len = hi_[b] - lo_[b];
    std::size_t below = lo_[b];
    if (len > 0) {
      const std::uint64_t* base = ck + lo_[b];
      while (len > 1) {
        const std::size_t half = len / 2;
        base = base[half] < k ? base + half : base;
        len -= half;
      }
      below = static_cast<std::size_t>(base - ck) + (*base < k ? 1 : 0);
    }
    out[i] = static_cast<std::uint16_t>(below);
  }
}

std::vector<double> cut_points_of_sorted_keys(std::span<const std::uint64_t> keys, std::size_t bins) {
  return cut_points_of_sorted(keys.size(), bins, [keys](std::size_t i) { return value_of_sort_key(keys[i]); });
}

std::vector<double> compute_cut_points(std::span<const double> values, std::size_t bins) {
  const std::size_t n = values.size();
  if (bins < 2 || n < 2) return {};
  std::vector<std::uint64_t> keys(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = sort_key(values[i]);
  {
    std::vector<std::uint64_t> scratch(n);
    sort_keys(keys, scratch);
  }
  return cut_points_of_sorted_keys(keys, bins);
}

std::uint16_t bin_code(double value, std::span<const double> cut_points) {
  if (!std::isfinite(value)) return kMissingBinCode;
  // Branch-free lower bound: the count of cut points strictly below the value.
  std::size_t len = cut_points.size();
  if (len == 0) return 0;
  const double* base = cut_points.data();
  while (len > 1) {
    const std::size_t half = len / 2;
    base = base[half] < value ? base + half : base;
    len -= half;
  }
  const std::size_t below = static_cast<std::size_t>(base - cut_points.data()) + (*base < value ? 1 : 0);
  return static_cast<std::uint16_t>(below);
}

}  // namespace vantrel::core

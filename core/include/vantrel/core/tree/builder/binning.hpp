#pragma once
// Cut points and 16-bit bin codes of one dense feature.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantrel::core {

// Code of a value that has no bin (not finite, or a feature without bins).
inline constexpr std::uint16_t kMissingBinCode = 0xFFFF;

// Thresholds for `bins` bins over the given values (repeats counted). Empty when bins < 2 or fewer
// than two values.
std::vector<double> compute_cut_points(std::span<const double> values, std::size_t bins);

// (a + b) / 2 of every pair of consecutive ascending distinct values, finite results only.
std::vector<double> midpoint_cut_points(std::span<const double> distinct_ascending);

// lo + k / scale for k = 1 .. bins - 1, each kept only when strictly below hi.
std::vector<double> equal_width_cut_points(double lo, double scale, double hi, std::size_t bins);

// Number of cut points strictly below the value; kMissingBinCode when it is not finite.
std::uint16_t bin_code(double value, std::span<const double> cut_points);

// Key whose signed integer order is the IEEE total order of doubles (-0.0 before +0.0).
std::int64_t total_order_key(double value);

// The same order as unsigned keys, and the double of such a key. Every finite double's key is below
// kNotFiniteSortKey, which therefore sorts after all of them.
inline std::uint64_t sort_key(double value) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  return bits ^ (static_cast<std::uint64_t>(static_cast<std::int64_t>(bits) >> 63) | (std::uint64_t{1} << 63));
}
inline double value_of_sort_key(std::uint64_t key) noexcept {
  return std::bit_cast<double>(key ^ (static_cast<std::uint64_t>(static_cast<std::int64_t>(~key) >> 63) |
                                      (std::uint64_t{1} << 63)));
}
inline constexpr std::uint64_t kNotFiniteSortKey = ~std::uint64_t{0};

// Sorts `keys` ascending; `scratch` has room for as many keys (its contents are overwritten). Long
// inputs are sorted by the worker pool: classified into ranges by splitters drawn from the keys, then
// each range sorted by radix in cache.
// `range_scratch`, when it has room for as many entries, spares the sort an allocation.
void sort_keys(std::span<std::uint64_t> keys, std::span<std::uint64_t> scratch,
               std::span<std::uint8_t> range_scratch = {});

// The same, moving each key's row with it; equal keys keep their rows' order.
void sort_keys(std::span<std::uint64_t> keys, std::span<std::uint32_t> rows, std::span<std::uint64_t> key_scratch,
               std::span<std::uint32_t> row_scratch);

// How sort_keys_aside divided the keys: range b holds the keys in [first[b], first[b + 1]) (the last
// range has no upper end).
struct KeyRanges {
  std::vector<std::uint64_t> first;
};

// The keys sorted into `sorted`, the keys left as they are; `ranges` receives the range of each key
// (both have room for as many entries as the keys).
KeyRanges sort_keys_aside(std::span<const std::uint64_t> keys, std::span<std::uint64_t> sorted,
                          std::span<std::uint8_t> ranges);

// bin_code of values given by their keys and the keys' ranges from sort_keys_aside: only the cut
// points inside a key's range are compared with it.
class KeyRangeCoder {
 public:
  KeyRangeCoder(const KeyRanges& bounds, std::span<const double> cut_points);
  // The code of every key's value into out[i]; every key is a finite value's or kNotFiniteSortKey
  // (coded kMissingBinCode).
  void codes(std::span<const std::uint64_t> keys, std::span<const std::uint8_t> ranges, std::uint16_t* out) const noexcept;

 private:
  std::vector<std::uint64_t> cut_keys_;  // ascending
  std::vector<std::size_t> lo_, hi_;      // per range, the cut points inside it: [lo_[b], hi_[b])
  std::size_t slots_ = 0;                 // slots per range in slot_keys_, 0 when not laid out
  std::vector<std::uint64_t> slot_keys_;
};

// compute_cut_points of finite values given by their sort keys, ascending.
std::vector<double> cut_points_of_sorted_keys(std::span<const std::uint64_t> keys, std::size_t bins);

}  // namespace vantrel::core

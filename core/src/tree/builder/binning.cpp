#include "vantrel/core/tree/builder/binning.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include <immintrin.h>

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

// LSD radix sort on the total-order keys: the values of a feature are sorted once per fit, and for a
// million values this is several times faster than a comparison sort. Digits on which every key
// agrees are skipped.
void sort_total_order(std::vector<double>& values) {
  const std::size_t n = values.size();
  if (n < 256) {
    std::sort(values.begin(), values.end(),
              [](double a, double b) { return total_order_key(a) < total_order_key(b); });
    return;
  }
  constexpr std::uint64_t kSign = 1ULL << 63;
  // The values are released once their keys exist, so the sort holds two buffers at a time, not three.
  constexpr unsigned kBits = 8;
  constexpr std::size_t kRadix = std::size_t{1} << kBits;
  constexpr unsigned kDigits = (64 + kBits - 1) / kBits;
  // Every digit's counts come from one pass over the keys.
  std::vector<std::size_t> counts(kRadix * kDigits, 0);
  std::vector<std::uint64_t> keys(n), tmp;
  for (std::size_t i = 0; i < n; ++i) {
    const auto bits = std::bit_cast<std::uint64_t>(values[i]);
    const std::uint64_t k = (bits & kSign) ? ~bits : (bits | kSign);
    keys[i] = k;
    for (unsigned d = 0; d < kDigits; ++d) ++counts[d * kRadix + ((k >> (d * kBits)) & (kRadix - 1))];
  }
  std::vector<double>().swap(values);
  tmp.resize(n);
  for (unsigned d = 0; d < kDigits; ++d) {
    const unsigned shift = d * kBits;
    std::size_t* const digit_counts = counts.data() + d * kRadix;
    if (digit_counts[(keys[0] >> shift) & (kRadix - 1)] == n) continue;
    std::size_t sum = 0;
    for (std::size_t c = 0; c < kRadix; ++c) {
      const std::size_t here = digit_counts[c];
      digit_counts[c] = sum;
      sum += here;
    }
    for (const std::uint64_t k : keys) tmp[digit_counts[(k >> shift) & (kRadix - 1)]++] = k;
    keys.swap(tmp);
  }
  std::vector<std::uint64_t>().swap(tmp);
  values.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t k = keys[i];
    values[i] = std::bit_cast<double>((k & kSign) ? (k & ~kSign) : ~k);
  }
}

std::vector<double> equal_width_over(const std::vector<double>& sorted, std::size_t bins) {
  const double lo = sorted.front();
  const double hi = sorted.back();
  if (!std::isfinite(lo) || !(lo < hi)) return {};
  const double scale = static_cast<double>(bins) / (hi - lo);
  return equal_width_cut_points(lo, scale, hi, bins);
}

std::vector<double> quantile_cuts(const std::vector<double>& sorted, std::size_t bins) {
  const std::size_t n = sorted.size();
  std::vector<double> cuts;
  for (std::size_t k = 1; k < bins; ++k) {
    std::size_t p = (k * n < bins) ? 1 : std::min((k * n) / bins, n - 1);
    while (p < n && sorted[p - 1] == sorted[p]) ++p;
    if (p >= n) break;
    const double cut = (sorted[p - 1] + sorted[p]) / 2.0;
    if (cuts.empty() || cut > cuts.back()) cuts.push_back(cut);
  }
  return cuts;
}

}  // namespace

std::vector<double> compute_cut_points(std::span<const double> values, std::size_t bins) {
  if (bins < 2 || values.size() < 2) return {};
  std::vector<double> sorted(values.begin(), values.end());
  return compute_cut_points_in_place(sorted, bins);
}

std::vector<double> compute_cut_points_in_place(std::vector<double>& sorted, std::size_t bins) {
  const std::size_t n = sorted.size();
  if (bins < 2 || n < 2) return {};
  sort_total_order(sorted);
  std::vector<double> distinct;
  distinct.reserve(std::min<std::size_t>(n, bins + 1));
  bool over = false;  // more distinct values than bins: only their count matters then
  std::size_t d = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && sorted[i] == sorted[i - 1]) continue;
    ++d;
    if (!over) {
      distinct.push_back(sorted[i]);
      if (distinct.size() > bins) over = true;
    }
  }
  if (bins >= d) return midpoint_cut_points(distinct);
  if (n >= 10 * d) return equal_width_over(sorted, bins);
  bool integer_valued = true;
  for (std::size_t i = 0; i < n && integer_valued; ++i) {
    if (i > 0 && sorted[i] == sorted[i - 1]) continue;
    if (!(std::fabs(sorted[i] - std::trunc(sorted[i])) < 1e-12)) integer_valued = false;
  }
  if (integer_valued) return equal_width_over(sorted, bins);
  return quantile_cuts(sorted, bins);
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

namespace {
constexpr std::size_t kCoderBlock = 16;

// Count of the `count` (even) doubles at `p` that are below `value`.
std::size_t count_below(const double* p, std::size_t count, double value) noexcept {
  // A true comparison is an all-ones lane (-1 as an integer): subtracting the lanes counts them.
  const __m128d v = _mm_set1_pd(value);
  __m128i below = _mm_setzero_si128();
  for (std::size_t i = 0; i < count; i += 2) {
    below = _mm_sub_epi64(below, _mm_castpd_si128(_mm_cmplt_pd(_mm_loadu_pd(p + i), v)));
  }
  alignas(16) std::int64_t lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), below);
  return static_cast<std::size_t>(lanes[0] + lanes[1]);
}

// The same count, four lanes at a time (`count` a multiple of 4).
__attribute__((target("avx2"))) std::size_t count_below_avx2(const double* p, std::size_t count,
                                                             double value) noexcept {
  const __m256d v = _mm256_set1_pd(value);
  __m256i below = _mm256_setzero_si256();
  for (std::size_t i = 0; i < count; i += 4) {
    below = _mm256_sub_epi64(below, _mm256_castpd_si256(_mm256_cmp_pd(_mm256_loadu_pd(p + i), v, _CMP_LT_OQ)));
  }
  alignas(32) std::int64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), below);
  return static_cast<std::size_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
}

bool cpu_has_avx2() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

}  // namespace

BinCoder::BinCoder(std::span<const double> cut_points) {
  const std::size_t blocks = (cut_points.size() + kCoderBlock - 1) / kCoderBlock;
  cuts_.assign(blocks * kCoderBlock, INFINITY);
  std::copy(cut_points.begin(), cut_points.end(), cuts_.begin());
  block_last_.assign((blocks + 3) / 4 * 4, INFINITY);
  for (std::size_t b = 0; b < blocks; ++b) block_last_[b] = cuts_[b * kCoderBlock + kCoderBlock - 1];
}

namespace {

// The code of `value`: the count of cut points below it, by `count` (a below-count over a run of
// doubles). Every cut point of a block whose last one is below the value is below it too (cut points
// increase), and the padding (+inf) is below no finite value.
template <std::size_t (*Count)(const double*, std::size_t, double) noexcept>
__attribute__((always_inline)) inline std::uint16_t code_by(std::span<const double> cuts,
                                                           std::span<const double> block_last, double value) noexcept {
  if (!std::isfinite(value)) return kMissingBinCode;
  if (cuts.empty()) return 0;
  const std::size_t block = Count(block_last.data(), block_last.size(), value);
  if (block * kCoderBlock >= cuts.size()) return static_cast<std::uint16_t>(cuts.size());
  return static_cast<std::uint16_t>(block * kCoderBlock + Count(cuts.data() + block * kCoderBlock, kCoderBlock, value));
}

}  // namespace

std::uint16_t BinCoder::code(double value) const noexcept { return code_by<count_below>(cuts_, block_last_, value); }

__attribute__((target("avx2"))) void BinCoder::codes_avx2(const double* values, std::size_t stride,
                                                           std::size_t count, std::uint16_t* out) const noexcept {
  for (std::size_t i = 0; i < count; ++i) out[i] = code_by<count_below_avx2>(cuts_, block_last_, values[i * stride]);
}

void BinCoder::codes(const double* values, std::size_t stride, std::size_t count, std::uint16_t* out) const noexcept {
  if (cpu_has_avx2()) {
    codes_avx2(values, stride, count, out);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) out[i] = code(values[i * stride]);
}

std::vector<std::uint16_t> bin_codes(std::span<const double> values, std::span<const double> cut_points) {
  std::vector<std::uint16_t> codes(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) codes[i] = bin_code(values[i], cut_points);
  return codes;
}

}  // namespace vantrel::core

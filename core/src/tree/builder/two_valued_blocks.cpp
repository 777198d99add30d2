#include "tree/builder/two_valued_blocks.hpp"

#include <array>
#include <atomic>
#include <bit>
#include <limits>

#include <immintrin.h>

namespace vantrel::core {

namespace sweep_internal {

namespace {

std::atomic<SweepLanes> lanes_limit{SweepLanes::Avx512};

SweepLanes cpu_lanes() noexcept {
  static const SweepLanes lanes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")
                                      ? SweepLanes::Avx512
                                  : __builtin_cpu_supports("avx2") ? SweepLanes::Avx2
                                                                   : SweepLanes::Scalar;
  return lanes;
}

// Byte k of entry b: the set bits of b at or below bit k.
constexpr std::array<std::uint64_t, 256> kBytePrefixCounts = [] {
  std::array<std::uint64_t, 256> out{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned count = 0;
    for (unsigned k = 0; k < 8; ++k) {
      count += (b >> k) & 1;
      out[b] |= std::uint64_t{count} << (8 * k);
    }
  }
  return out;
}();

// Positions j < count of `values` (which holds count + 1 values) and `rows`; `low_rows` marks the rows
// at the low value (null: not read).
BlockMasks read_block_scalar(const double* values, const RowIndex* rows, std::size_t count,
                             const std::uint64_t* low_rows) noexcept {
  BlockMasks out;
  for (std::size_t j = 0; low_rows != nullptr && j < count; ++j) {
    const RowIndex r = rows[j];
    out.low |= ((low_rows[r >> 6] >> (r & 63)) & 1) << j;
  }
  for (std::size_t j = 0; j < count; ++j) {
    const double a = values[j], b = values[j + 1];
    const double mid = (a + b) / 2.0;
    out.differs |= std::uint64_t{a != b} << j;
    out.outside |= std::uint64_t{a != b && !(mid >= a && mid < b)} << j;
  }
  return out;
}

__attribute__((target("avx2"))) BlockMasks read_block_avx2(const double* values, const RowIndex* rows,
                                                           std::size_t count, const std::uint64_t* low_rows) {
  BlockMasks out;
  std::size_t j = 0;
  if (low_rows != nullptr) {
    // The rows' bits from their 32-bit words (the set's words in memory order).
    const auto* words = reinterpret_cast<const int*>(low_rows);
    const __m256i low_five = _mm256_set1_epi32(31);
    for (; j + 8 <= count; j += 8) {
      const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + j));
      const __m256i w = _mm256_i32gather_epi32(words, _mm256_srli_epi32(r, 5), 4);
      const __m256i bit = _mm256_slli_epi32(_mm256_srlv_epi32(w, _mm256_and_si256(r, low_five)), 31);
      out.low |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(bit)))) << j;
    }
    if (j < count) out.low |= read_block_scalar(values + j, rows + j, count - j, low_rows).low << j;
  }
  for (j = 0; j + 4 <= count; j += 4) {
    const __m256d a = _mm256_loadu_pd(values + j), b = _mm256_loadu_pd(values + j + 1);
    const __m256d mid = _mm256_mul_pd(_mm256_add_pd(a, b), _mm256_set1_pd(0.5));
    const __m256d differs = _mm256_cmp_pd(a, b, _CMP_NEQ_OQ);
    const __m256d inside = _mm256_and_pd(_mm256_cmp_pd(mid, a, _CMP_GE_OQ), _mm256_cmp_pd(mid, b, _CMP_LT_OQ));
    out.differs |= static_cast<std::uint64_t>(_mm256_movemask_pd(differs)) << j;
    out.outside |= static_cast<std::uint64_t>(_mm256_movemask_pd(_mm256_andnot_pd(inside, differs))) << j;
  }
  _mm256_zeroupper();
  if (j < count) {
    const BlockMasks tail = read_block_scalar(values + j, rows + j, count - j, nullptr);
    out.differs |= tail.differs << j;
    out.outside |= tail.outside << j;
  }
  return out;
}

__attribute__((target("avx512f,avx512vl"))) BlockMasks read_block_avx512(const double* values, const RowIndex* rows,
                                                                         std::size_t count,
                                                                         const std::uint64_t* low_rows) {
  BlockMasks out;
  const auto* words = reinterpret_cast<const int*>(low_rows);
  const __m512i low_five = _mm512_set1_epi32(31), one = _mm512_set1_epi32(1);
  for (std::size_t j = 0; low_rows != nullptr && j < count; j += 16) {
    const auto lanes = static_cast<__mmask16>(count - j >= 16 ? 0xFFFF : (1u << (count - j)) - 1);
    const __m512i r = _mm512_maskz_loadu_epi32(lanes, rows + j);
    // (Zero-masking forms with every lane set: GCC's plain ones read an undefined register.)
    const __m512i word_index = _mm512_maskz_srli_epi32(0xFFFF, r, 5);
    const __m512i w = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lanes, word_index, words, 4);
    const __mmask16 bits =
        _mm512_test_epi32_mask(_mm512_maskz_srlv_epi32(0xFFFF, w, _mm512_and_si512(r, low_five)), one);
    out.low |= static_cast<std::uint64_t>(bits) << j;
  }
  const __m512d half = _mm512_set1_pd(0.5);
  for (std::size_t j = 0; j < count; j += 8) {
    const auto lanes = static_cast<__mmask8>(count - j >= 8 ? 0xFF : (1u << (count - j)) - 1);
    const __m512d a = _mm512_maskz_loadu_pd(lanes, values + j), b = _mm512_maskz_loadu_pd(lanes, values + j + 1);
    const __m512d mid = _mm512_mul_pd(_mm512_add_pd(a, b), half);
    const __mmask8 differs = _mm512_mask_cmp_pd_mask(lanes, a, b, _CMP_NEQ_OQ);
    const __mmask8 inside = _mm512_cmp_pd_mask(mid, a, _CMP_GE_OQ) & _mm512_cmp_pd_mask(mid, b, _CMP_LT_OQ);
    out.differs |= static_cast<std::uint64_t>(differs) << j;
    out.outside |= static_cast<std::uint64_t>(differs & static_cast<__mmask8>(~inside)) << j;
  }
  _mm256_zeroupper();
  return out;
}

// The gains of a block's positions j < count: the left side holds w = first_w + j rows, of which
// first_low plus the set bits of `low` at or below bit j are at the low value. Returns the largest
// gain of the positions set in `ends` (-inf when none). Positions that are not set get a gain too,
// which is not to be read; `gains` holds the count rounded up to eight.
double two_valued_gains_scalar(const TwoValuedTerms& t, double first_w, double first_low, std::uint64_t low,
                               std::uint64_t ends, std::size_t count, double* gains) noexcept {
  double most = -std::numeric_limits<double>::infinity();
  for (std::size_t j = 0; j < count; ++j) {
    const std::uint64_t upto = (std::uint64_t{2} << j) - 1;
    const double w = first_w + static_cast<double>(j);
    const double w_low = first_low + static_cast<double>(std::popcount(low & upto));
    gains[j] = two_valued_gain(t, w, w_low);
    if ((ends >> j) & 1) most = std::max(most, gains[j]);
  }
  return most;
}

// The same, four lanes at a time: the lanes do the scalar code's operations (min takes its operands
// in the order that keeps std::min's choice between equal values). Gains are finite, so the largest
// does not depend on the order it is taken in.
__attribute__((target("avx2"))) __m256d two_valued_loss_avx2(const TwoValuedTerms& t, __m256d w, __m256d w_low) {
  const __m256d w_high = _mm256_sub_pd(w, w_low);
  const __m256d least = t.absolute ? _mm256_min_pd(w_high, w_low)
                                   : _mm256_min_pd(_mm256_mul_pd(_mm256_set1_pd(t.upper), w_low),
                                                   _mm256_mul_pd(_mm256_set1_pd(t.level), w_high));
  return _mm256_mul_pd(_mm256_set1_pd(t.spread), least);
}

__attribute__((target("avx2"))) double two_valued_gains_avx2(const TwoValuedTerms& t, double first_w,
                                                             double first_low, std::uint64_t low, std::uint64_t ends,
                                                             std::size_t count, double* gains) {
  const __m256d lane = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
  const __m256d total_w = _mm256_set1_pd(t.total_w), total_low = _mm256_set1_pd(t.total_low);
  const __m256d parent = _mm256_set1_pd(t.parent_loss);
  const __m256i lane_bits = _mm256_setr_epi64x(1, 2, 4, 8);
  __m256d most = _mm256_set1_pd(-std::numeric_limits<double>::infinity());
  for (std::size_t g = 0; g * 4 < count; ++g) {
    const unsigned shift = static_cast<unsigned>(4 * g);
    const std::uint64_t before = shift == 0 ? 0 : low & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t packed = kBytePrefixCounts[(low >> shift) & 0xF] & 0xFFFFFFFFu;
    const __m128i in_group = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(packed)));
    const __m128i counts = _mm_add_epi32(in_group, _mm_set1_epi32(std::popcount(before)));
    const __m256d w_low = _mm256_add_pd(_mm256_set1_pd(first_low), _mm256_cvtepi32_pd(counts));
    const __m256d w = _mm256_add_pd(_mm256_set1_pd(first_w + static_cast<double>(4 * g)), lane);
    const __m256d left = two_valued_loss_avx2(t, w, w_low);
    const __m256d right = two_valued_loss_avx2(t, _mm256_sub_pd(total_w, w), _mm256_sub_pd(total_low, w_low));
    const __m256d gain = _mm256_sub_pd(_mm256_sub_pd(parent, left), right);
    _mm256_storeu_pd(gains + 4 * g, gain);
    const __m256i chosen = _mm256_and_si256(_mm256_set1_epi64x(static_cast<long long>((ends >> shift) & 0xF)), lane_bits);
    most = _mm256_blendv_pd(most, _mm256_max_pd(most, gain),
                            _mm256_castsi256_pd(_mm256_cmpeq_epi64(chosen, lane_bits)));
  }
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, most);
  _mm256_zeroupper();
  return std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
}

__attribute__((target("avx512f,avx512vl"))) __m512d two_valued_loss_avx512(const TwoValuedTerms& t, __m512d w,
                                                                              __m512d w_low) {
  // (Zero-masking forms with every lane set: GCC's plain ones read an undefined register.)
  constexpr __mmask8 all = 0xFF;
  const __m512d w_high = _mm512_sub_pd(w, w_low);
  const __m512d least = t.absolute ? _mm512_maskz_min_pd(all, w_high, w_low)
                                   : _mm512_maskz_min_pd(all, _mm512_mul_pd(_mm512_set1_pd(t.upper), w_low),
                                                         _mm512_mul_pd(_mm512_set1_pd(t.level), w_high));
  return _mm512_mul_pd(_mm512_set1_pd(t.spread), least);
}

__attribute__((target("avx512f,avx512vl"))) double two_valued_gains_avx512(const TwoValuedTerms& t, double first_w,
                                                                           double first_low, std::uint64_t low,
                                                                           std::uint64_t ends, std::size_t count,
                                                                           double* gains) {
  const __m512d lane = _mm512_setr_pd(0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0);
  const __m512d total_w = _mm512_set1_pd(t.total_w), total_low = _mm512_set1_pd(t.total_low);
  const __m512d parent = _mm512_set1_pd(t.parent_loss);
  __m512d most = _mm512_set1_pd(-std::numeric_limits<double>::infinity());
  for (std::size_t g = 0; g * 8 < count; ++g) {
    const unsigned shift = static_cast<unsigned>(8 * g);
    const std::uint64_t before = shift == 0 ? 0 : low & ((std::uint64_t{1} << shift) - 1);
    const __m256i in_group =
        _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(kBytePrefixCounts[(low >> shift) & 0xFF])));
    const __m256i counts = _mm256_add_epi32(in_group, _mm256_set1_epi32(std::popcount(before)));
    const __m512d w_low = _mm512_add_pd(_mm512_set1_pd(first_low), _mm512_maskz_cvtepi32_pd(0xFF, counts));
    const __m512d w = _mm512_add_pd(_mm512_set1_pd(first_w + static_cast<double>(8 * g)), lane);
    const __m512d left = two_valued_loss_avx512(t, w, w_low);
    const __m512d right = two_valued_loss_avx512(t, _mm512_sub_pd(total_w, w), _mm512_sub_pd(total_low, w_low));
    const __m512d gain = _mm512_sub_pd(_mm512_sub_pd(parent, left), right);
    _mm512_storeu_pd(gains + 8 * g, gain);
    most = _mm512_mask_max_pd(most, static_cast<__mmask8>(ends >> shift), most, gain);
  }
  alignas(64) double lanes[8];
  _mm512_store_pd(lanes, most);
  _mm256_zeroupper();
  return *std::max_element(lanes, lanes + 8);
}

}  // namespace

BlockMasks read_block(SweepLanes lanes, const double* values, const RowIndex* rows, std::size_t count,
                      const std::uint64_t* low_rows) {
  switch (lanes) {
    case SweepLanes::Avx512:
      return read_block_avx512(values, rows, count, low_rows);
    case SweepLanes::Avx2:
      return read_block_avx2(values, rows, count, low_rows);
    default:
      return read_block_scalar(values, rows, count, low_rows);
  }
}

double two_valued_gains(SweepLanes lanes, const TwoValuedTerms& t, double first_w, double first_low,
                        std::uint64_t low, std::uint64_t ends, std::size_t count, double* gains) {
  switch (lanes) {
    case SweepLanes::Avx512:
      return two_valued_gains_avx512(t, first_w, first_low, low, ends, count, gains);
    case SweepLanes::Avx2:
      return two_valued_gains_avx2(t, first_w, first_low, low, ends, count, gains);
    default:
      return two_valued_gains_scalar(t, first_w, first_low, low, ends, count, gains);
  }
}

}  // namespace sweep_internal

using sweep_internal::cpu_lanes;
using sweep_internal::lanes_limit;

SweepLanes sweep_lanes() noexcept { return std::min(cpu_lanes(), lanes_limit.load(std::memory_order_relaxed)); }

SweepLanes limit_sweep_lanes(SweepLanes widest) noexcept { return lanes_limit.exchange(widest); }

}  // namespace vantrel::core

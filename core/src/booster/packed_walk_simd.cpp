// Vector forms of the complete-layout walk: each lane carries one row's position within the current
// level, and a step gathers the branch's threshold and column and the row's value, then moves to
// the left child where threshold >= value (an ordered comparison, so NaN goes right as in the scalar
// walk). The leaf reached is the one the scalar walk reaches.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "booster/packed_trees.hpp"

namespace vantrel::core::detail {

namespace {

constexpr std::size_t kWide = 8;    // rows per 512-bit vector
constexpr std::size_t kNarrow = 4;  // rows per 256-bit vector

#define VANTREL_AVX512_INLINE __attribute__((target("avx512f,avx512dq,avx512vl"), always_inline))

// Gathers and permutes with every lane written (the unmasked intrinsics start from an undefined
// vector, which the compiler reports as uninitialised).
VANTREL_AVX512_INLINE inline __m512d gather_wide(__m512i index, const double* base) {
  return _mm512_mask_i64gather_pd(_mm512_setzero_pd(), 0xFF, index, base, 8);
}
VANTREL_AVX512_INLINE inline __m512i gather_wide(__m512i index, const std::int64_t* base) {
  return _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), 0xFF, index, base, 8);
}

// One level for every vector of the group: `Lookup` gives the branch's threshold and column at each
// lane's position (permutes while the level fits two vectors, gathers below).
template <class Lookup>
VANTREL_AVX512_INLINE inline void step_wide(__m512i* pos, std::size_t vectors, const double* values, std::size_t cols,
                              __m512i lane_offsets, Lookup lookup) {
  const __m512i one = _mm512_set1_epi64(1);
  for (std::size_t v = 0; v < vectors; ++v) {
    __m512d threshold;
    __m512i feature;
    lookup(pos[v], threshold, feature);
    const __m512d x =
        gather_wide(_mm512_add_epi64(lane_offsets, feature), values + v * kWide * cols);
    const __mmask8 left = _mm512_cmp_pd_mask(threshold, x, _CMP_GE_OQ);
    const __m512i twice = _mm512_add_epi64(pos[v], pos[v]);
    pos[v] = _mm512_mask_add_epi64(twice, static_cast<__mmask8>(~left), twice, one);
  }
}

}  // namespace

__attribute__((target("avx512f,avx512dq,avx512vl"), aligned(64))) void walk_complete_tree_avx512(
    const PackedTree& tree, const double* values, std::size_t cols, std::size_t begin, std::size_t end,
    double* leaf) noexcept {
  const std::size_t vectors = (end - begin) / kWide;
  const double* rows = values + begin * cols;
  const double* thresholds = tree.heap_thresholds.data();
  const std::int64_t* features = tree.heap_features.data();
  const auto c = static_cast<long long>(cols);
  const __m512i lane_offsets = _mm512_set_epi64(7 * c, 6 * c, 5 * c, 4 * c, 3 * c, 2 * c, c, 0);
  __m512i pos[kPackedGroupRows / kWide];
  for (std::size_t v = 0; v < vectors; ++v) pos[v] = _mm512_setzero_si512();
  for (std::size_t d = 0; d < tree.depth; ++d) {
    const std::size_t first = (std::size_t{1} << d) - 1;
    const double* t = thresholds + first;
    const std::int64_t* f = features + first;
    if (d < 4) {
      const __m512d t0 = _mm512_loadu_pd(t);
      const __m512i f0 = _mm512_loadu_si512(f);
      step_wide(pos, vectors, rows, cols, lane_offsets,
                [t0, f0](__m512i p, __m512d& threshold, __m512i& feature) VANTREL_AVX512_INLINE {
                  threshold = _mm512_maskz_permutexvar_pd(0xFF, p, t0);
                  feature = _mm512_maskz_permutexvar_epi64(0xFF, p, f0);
                });
    } else if (d < 5) {
      const __m512d t0 = _mm512_loadu_pd(t);
      const __m512d t1 = _mm512_loadu_pd(t + kWide);
      const __m512i f0 = _mm512_loadu_si512(f);
      const __m512i f1 = _mm512_loadu_si512(f + kWide);
      step_wide(pos, vectors, rows, cols, lane_offsets,
                [t0, t1, f0, f1](__m512i p, __m512d& threshold, __m512i& feature) VANTREL_AVX512_INLINE {
                  threshold = _mm512_permutex2var_pd(t0, p, t1);
                  feature = _mm512_permutex2var_epi64(f0, p, f1);
                });
    } else {
      step_wide(pos, vectors, rows, cols, lane_offsets,
                [t, f](__m512i p, __m512d& threshold, __m512i& feature) VANTREL_AVX512_INLINE {
                  threshold = gather_wide(p, t);
                  feature = gather_wide(p, f);
                });
    }
  }
  const double* leaves = tree.leaves.data();
  if (tree.depth <= 4) {
    const __m512d l0 = _mm512_loadu_pd(leaves);
    const __m512d l1 = _mm512_loadu_pd(leaves + kWide);
    for (std::size_t v = 0; v < vectors; ++v) _mm512_storeu_pd(leaf + v * kWide, _mm512_permutex2var_pd(l0, pos[v], l1));
  } else {
    for (std::size_t v = 0; v < vectors; ++v) _mm512_storeu_pd(leaf + v * kWide, gather_wide(pos[v], leaves));
  }
  const std::size_t done = begin + vectors * kWide;
  if (done < end) walk_complete_tree_scalar(tree, values, cols, done, end, leaf + (done - begin));
}

__attribute__((target("avx2"), aligned(64))) void walk_complete_tree_avx2(const PackedTree& tree, const double* values,
                                                                         std::size_t cols, std::size_t begin,
                                                                         std::size_t end, double* leaf) noexcept {
  const std::size_t vectors = (end - begin) / kNarrow;
  const double* rows = values + begin * cols;
  const auto* features = reinterpret_cast<const long long*>(tree.heap_features.data());
  const auto c = static_cast<long long>(cols);
  const __m256i lane_offsets = _mm256_set_epi64x(3 * c, 2 * c, c, 0);
  const __m256i one = _mm256_set1_epi64x(1);
  __m256i pos[kPackedGroupRows / kNarrow];
  for (std::size_t v = 0; v < vectors; ++v) pos[v] = _mm256_setzero_si256();
  for (std::size_t d = 0; d < tree.depth; ++d) {
    const std::size_t first = (std::size_t{1} << d) - 1;
    const double* t = tree.heap_thresholds.data() + first;
    const long long* f = features + first;
    for (std::size_t v = 0; v < vectors; ++v) {
      const __m256d threshold = _mm256_i64gather_pd(t, pos[v], 8);
      const __m256i feature = _mm256_i64gather_epi64(f, pos[v], 8);
      const __m256d x =
          _mm256_i64gather_pd(rows + v * kNarrow * cols, _mm256_add_epi64(lane_offsets, feature), 8);
      // All ones where the row goes left: next position 2p + 1 - 1, else 2p + 1.
      const __m256i left = _mm256_castpd_si256(_mm256_cmp_pd(threshold, x, _CMP_GE_OQ));
      pos[v] = _mm256_add_epi64(_mm256_add_epi64(_mm256_add_epi64(pos[v], pos[v]), one), left);
    }
  }
  for (std::size_t v = 0; v < vectors; ++v) {
    _mm256_storeu_pd(leaf + v * kNarrow, _mm256_i64gather_pd(tree.leaves.data(), pos[v], 8));
  }
  const std::size_t done = begin + vectors * kNarrow;
  if (done < end) walk_complete_tree_scalar(tree, values, cols, done, end, leaf + (done - begin));
}

#undef VANTREL_AVX512_INLINE

}  // namespace vantrel::core::detail

// Vector forms of the packed walks, eight rows per vector with AVX-512 (four with AVX2), each built
// for its target alone and only called where the processor has it.
// - The complete-layout walk: each lane carries one row's position within the current level, and a
//   step looks up the branch's threshold and column and gathers the row's value, then moves to the
//   left child where threshold >= value (an ordered comparison, so NaN goes right as in the scalar
//   walk).
// - The masked walk of shallow trees: every branch is tested on a group's copied columns; the leaf is
//   the leftmost one no branch the row goes right at has ruled out.
// Either reaches the leaf the scalar walk reaches.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "booster/packed_trees.hpp"

namespace vantrel::core::detail {

namespace {

constexpr std::size_t kWide = 8;  // rows per 512-bit vector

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

namespace {

// The masked walk of `vectors` blocks of eight rows: branch by branch, every block's rows are tested
// against it and the leaves it rules out are cleared from their bit sets.
template <std::size_t Vectors>
VANTREL_AVX512_INLINE inline void walk_masked_blocks(const PackedTree& tree, const double* block, std::size_t rows,
                                                     std::size_t vectors, double* leaf) {
  constexpr std::size_t kMost = kPackedGroupRows / kWide;
  const std::size_t count = Vectors != 0 ? Vectors : vectors;
  const std::size_t branches = tree.heap_keep.size();
  const double* thresholds = tree.heap_thresholds.data();
  const std::int64_t* features = tree.heap_features.data();
  const std::uint64_t* keep = tree.heap_keep.data();
  const std::size_t column_stride = count * kWide;
  // Bit i of a lane stays set while leaf i can still be that row's leaf.
  __m512i alive[kMost];
#pragma GCC unroll 16
  for (std::size_t v = 0; v < count; ++v) alive[v] = _mm512_set1_epi64(-1);
  for (std::size_t j = 0; j < branches; ++j) {
    const __m512d threshold = _mm512_set1_pd(thresholds[j]);
    const __m512i kept = _mm512_set1_epi64(static_cast<long long>(keep[j]));
    const double* column = block + static_cast<std::size_t>(features[j]) * column_stride;
#pragma GCC unroll 16
    for (std::size_t v = 0; v < count; ++v) {
      // Not (threshold >= x), NaN included: the row goes right and leaves the left subtree out.
      const __mmask8 right = _mm512_cmp_pd_mask(threshold, _mm512_loadu_pd(column + v * kWide), _CMP_NGE_UQ);
      alive[v] = _mm512_mask_and_epi64(alive[v], right, alive[v], kept);
    }
  }
  const double* leaves = tree.leaves.data();
  const __m512d l0 = _mm512_loadu_pd(leaves);
  const __m512d l1 = _mm512_loadu_pd(leaves + kWide);
  const __m512i exponent_bias = _mm512_set1_epi64(1023);
  for (std::size_t v = 0; v < count; ++v) {
    // The lowest set bit, as a power of two converted exactly to double: its exponent is the leaf.
    const __m512i lowest = _mm512_and_si512(alive[v], _mm512_sub_epi64(_mm512_setzero_si512(), alive[v]));
    const __m512i bits = _mm512_castpd_si512(_mm512_maskz_cvtepu64_pd(0xFF, lowest));
    const __m512i at = _mm512_sub_epi64(_mm512_maskz_srli_epi64(0xFF, bits, 52), exponent_bias);
    const __m512d value = tree.depth <= 4 ? _mm512_permutex2var_pd(l0, at, l1) : gather_wide(at, leaves);
    const std::size_t first = v * kWide;
    const std::size_t lanes = rows - first < kWide ? rows - first : kWide;
    _mm512_mask_storeu_pd(leaf + first, static_cast<__mmask8>((1u << lanes) - 1), value);
  }
}

}  // namespace

__attribute__((target("avx512f,avx512dq,avx512vl"), aligned(64))) void walk_masked_tree_avx512(
    const PackedTree& tree, const double* block, std::size_t rows, double* leaf) noexcept {
  const std::size_t vectors = (rows + kWide - 1) / kWide;
  if (vectors == kPackedGroupRows / kWide) {
    walk_masked_blocks<kPackedGroupRows / kWide>(tree, block, rows, vectors, leaf);
  } else {
    walk_masked_blocks<0>(tree, block, rows, vectors, leaf);
  }
}

namespace {

// Eight rows of eight columns, transposed: out[j] holds column j of rows[0 .. 7].
VANTREL_AVX512_INLINE inline void transpose_eight(const __m512d* rows, __m512d* out) {
  __m512d pairs[8];  // rows 2i, 2i + 1: even columns (2i), odd columns (2i + 1)
  for (int i = 0; i < 4; ++i) {
    pairs[2 * i] = _mm512_unpacklo_pd(rows[2 * i], rows[2 * i + 1]);
    pairs[2 * i + 1] = _mm512_unpackhi_pd(rows[2 * i], rows[2 * i + 1]);
  }
  // Four rows of columns (c, c + 4): from rows 0-3, then rows 4-7.
  const __m512i first = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
  const __m512i second = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
  __m512d quads[8];
  for (int half = 0; half < 2; ++half) {
    const __m512d* p = pairs + 4 * half;
    quads[4 * half + 0] = _mm512_permutex2var_pd(p[0], first, p[2]);   // columns 0, 4
    quads[4 * half + 1] = _mm512_permutex2var_pd(p[1], first, p[3]);   // columns 1, 5
    quads[4 * half + 2] = _mm512_permutex2var_pd(p[0], second, p[2]);  // columns 2, 6
    quads[4 * half + 3] = _mm512_permutex2var_pd(p[1], second, p[3]);  // columns 3, 7
  }
  const __m512i low = _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0);
  const __m512i high = _mm512_set_epi64(15, 14, 13, 12, 7, 6, 5, 4);
  for (int c = 0; c < 4; ++c) {
    out[c] = _mm512_permutex2var_pd(quads[c], low, quads[4 + c]);
    out[c + 4] = _mm512_permutex2var_pd(quads[c], high, quads[4 + c]);
  }
}

}  // namespace

__attribute__((target("avx512f,avx512dq,avx512vl"))) void copy_group_columns_avx512(const double* values,
                                                                                     std::size_t cols,
                                                                                     std::size_t begin,
                                                                                     std::size_t end,
                                                                                     double* block) noexcept {
  const std::size_t vectors = (end - begin + kWide - 1) / kWide;
  const std::size_t column_stride = vectors * kWide;
  for (std::size_t v = 0; v < vectors; ++v) {
    const std::size_t first = begin + v * kWide;
    double* out = block + v * kWide;
    if (end - first < kWide) {
      for (std::size_t f = 0; f < cols; ++f) {
        for (std::size_t k = 0; k < kWide; ++k) {
          out[f * column_stride + k] = first + k < end ? values[(first + k) * cols + f] : 0.0;
        }
      }
      continue;
    }
    const double* rows = values + first * cols;
    std::size_t f = 0;
    for (; f + kWide <= cols; f += kWide) {
      __m512d in[kWide];
      __m512d columns[kWide];
      for (std::size_t k = 0; k < kWide; ++k) in[k] = _mm512_loadu_pd(rows + k * cols + f);
      transpose_eight(in, columns);
      for (std::size_t j = 0; j < kWide; ++j) _mm512_storeu_pd(out + (f + j) * column_stride, columns[j]);
    }
    for (; f < cols; ++f) {
      for (std::size_t k = 0; k < kWide; ++k) out[f * column_stride + k] = rows[k * cols + f];
    }
  }
}

__attribute__((target("avx512f,avx512dq,avx512vl"))) void add_scaled_leaves_avx512(const double* leaf,
                                                                                    std::size_t rows, double lr,
                                                                                    double* out) noexcept {
  // A product, then a sum: the same two roundings as the scalar form.
  const __m512d rate = _mm512_set1_pd(lr);
  std::size_t i = 0;
  for (; i + kWide <= rows; i += kWide) {
    const __m512d product = _mm512_mul_pd(rate, _mm512_loadu_pd(leaf + i));
    _mm512_storeu_pd(out + i, _mm512_add_pd(_mm512_loadu_pd(out + i), product));
  }
  for (; i < rows; ++i) out[i] = out[i] + lr * leaf[i];
}

// The masked walk four rows per vector: a comparison gives all ones where the row goes right, and
// the leaf is found lane by lane from the bits left.
__attribute__((target("avx2,bmi"), aligned(64))) void walk_masked_tree_avx2(const PackedTree& tree,
                                                                           const double* block, std::size_t rows,
                                                                           double* leaf) noexcept {
  constexpr std::size_t kNarrow = 4;
  constexpr std::size_t kMost = kPackedGroupRows / kNarrow;
  const std::size_t column_stride = (rows + kWide - 1) / kWide * kWide;
  const std::size_t count = (rows + kNarrow - 1) / kNarrow;
  const std::size_t branches = tree.heap_keep.size();
  const double* thresholds = tree.heap_thresholds.data();
  const std::int64_t* features = tree.heap_features.data();
  const std::uint64_t* keep = tree.heap_keep.data();
  __m256i alive[kMost];
  for (std::size_t v = 0; v < count; ++v) alive[v] = _mm256_set1_epi64x(-1);
  for (std::size_t j = 0; j < branches; ++j) {
    const __m256d threshold = _mm256_set1_pd(thresholds[j]);
    const __m256i ruled_out = _mm256_set1_epi64x(static_cast<long long>(~keep[j]));
    const double* column = block + static_cast<std::size_t>(features[j]) * column_stride;
    for (std::size_t v = 0; v < count; ++v) {
      const __m256d right = _mm256_cmp_pd(threshold, _mm256_loadu_pd(column + v * kNarrow), _CMP_NGE_UQ);
      alive[v] = _mm256_andnot_si256(_mm256_and_si256(_mm256_castpd_si256(right), ruled_out), alive[v]);
    }
  }
  const double* leaves = tree.leaves.data();
  for (std::size_t v = 0; v < count; ++v) {
    alignas(32) std::uint64_t bits[kNarrow];
    _mm256_store_si256(reinterpret_cast<__m256i*>(bits), alive[v]);
    for (std::size_t k = 0; k < kNarrow && v * kNarrow + k < rows; ++k) {
      leaf[v * kNarrow + k] = leaves[_tzcnt_u64(bits[k])];
    }
  }
}

__attribute__((target("avx2"))) void add_scaled_leaves_avx2(const double* leaf, std::size_t rows, double lr,
                                                            double* out) noexcept {
  constexpr std::size_t kNarrow = 4;
  const __m256d rate = _mm256_set1_pd(lr);
  std::size_t i = 0;
  for (; i + kNarrow <= rows; i += kNarrow) {
    const __m256d product = _mm256_mul_pd(rate, _mm256_loadu_pd(leaf + i));
    _mm256_storeu_pd(out + i, _mm256_add_pd(_mm256_loadu_pd(out + i), product));
  }
  for (; i < rows; ++i) out[i] = out[i] + lr * leaf[i];
}

#undef VANTREL_AVX512_INLINE

}  // namespace vantrel::core::detail

#include "vantrel/core/tree/builder/feature_orders.hpp"

#include <bit>
#include <stdexcept>

#include <immintrin.h>
#include <tbb/parallel_for.h>

namespace vantrel::core {

namespace {

bool has_avx512() {
  static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  return available;
}

// Slot addresses are chosen by masks, as compilers turn a select of addresses back into a branch.
template <class T>
T* pick(T* a, T* b, std::uintptr_t mask) {
  return reinterpret_cast<T*>((reinterpret_cast<std::uintptr_t>(a) & ~mask) | (reinterpret_cast<std::uintptr_t>(b) & mask));
}

// Entries [begin, size) of one feature's order to their sides' next slots (a side without an order
// writes to a one-entry sink), with no branch on the side, which is unpredictable.
void filter_entries(const double* values, const RowIndex* rows, std::size_t begin, std::size_t size,
                    const std::uint8_t* sides, double* lv, RowIndex* lr, double* rv, RowIndex* rr, bool left,
                    bool right, std::size_t& li, std::size_t& ri) {
  double value_sink[1];
  RowIndex row_sink[1];
  const std::size_t left_step = left ? 1 : 0, right_step = right ? 1 : 0;
  for (std::size_t i = begin; i < size; ++i) {
    const RowIndex r = rows[i];
    const std::size_t goes_right = sides[r] != 0 ? 1 : 0;
    const std::uintptr_t mask = std::uintptr_t{0} - goes_right;
    *pick(left ? lv + li : value_sink, right ? rv + ri : value_sink, mask) = values[i];
    *pick(left ? lr + li : row_sink, right ? rr + ri : row_sink, mask) = r;
    li += (1 - goes_right) * left_step;
    ri += goes_right * right_step;
  }
}

// The same, eight entries at a time, the sides read from `right_bits` (bit r set: row r goes right),
// which is small enough to stay in the nearest cache: each side's entries are packed together in
// registers and stored whole while the side's order (`left_count`, `right_count` entries) has room
// for eight more, then under a mask of their count, so nothing is written past a side's entries.
// The slots are counted in registers (a count kept in memory would chain every step through a store).
// The `count` entries of one side among eight (`mask`), packed to the front and stored at `values`
// and `rows`: all eight lanes when the side has room for them (the lanes past its entries are
// overwritten by the next ones), else only `count`.
__attribute__((target("avx512f,avx512vl"))) inline void store_packed(__mmask8 mask, unsigned count, __m512d v,
                                                                     __m256i r, double* values, RowIndex* rows,
                                                                     bool room) {
  const __m512d packed_values = _mm512_maskz_compress_pd(mask, v);
  const __m256i packed_rows = _mm256_maskz_compress_epi32(mask, r);
  if (room) {
    _mm512_storeu_pd(values, packed_values);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows), packed_rows);
  } else {
    const auto slots = static_cast<__mmask8>((1u << count) - 1);
    _mm512_mask_storeu_pd(values, slots, packed_values);
    _mm256_mask_storeu_epi32(rows, slots, packed_rows);
  }
}

template <bool Left, bool Right>
__attribute__((target("avx512f,avx512vl"))) void filter_entries_avx512(
    const double* values, const RowIndex* rows, std::size_t size, const std::uint8_t* sides,
    const std::uint32_t* right_bits, double* lv, RowIndex* lr, double* rv, RowIndex* rr, std::size_t left_count,
    std::size_t right_count, std::size_t& li_out, std::size_t& ri_out) {
  const __m256i low_five = _mm256_set1_epi32(31);
  const __m256i one = _mm256_set1_epi32(1);
  std::size_t li = li_out, ri = ri_out;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + i));
    const __m256i words =
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(right_bits), _mm256_srli_epi32(r, 5), 4);
    const __mmask8 right_mask = _mm256_test_epi32_mask(_mm256_srlv_epi32(words, _mm256_and_si256(r, low_five)), one);
    const unsigned to_right = right_mask;
    const auto left_mask = static_cast<__mmask8>(~to_right);
    const __m512d v = _mm512_loadu_pd(values + i);
    const unsigned to_left = 8 - static_cast<unsigned>(std::popcount(to_right));
    if constexpr (Left) {
      store_packed(left_mask, to_left, v, r, lv + li, lr + li, li + 8 <= left_count);
      li += to_left;
    }
    if constexpr (Right) {
      store_packed(right_mask, 8 - to_left, v, r, rv + ri, rr + ri, ri + 8 <= right_count);
      ri += 8 - to_left;
    }
  }
  // Clear the vector registers' upper halves, or the scalar code after this runs with their state
  // still dirty and much slower.
  _mm256_zeroupper();
  filter_entries(values, rows, i, size, sides, lv, lr, rv, rr, Left, Right, li, ri);
  li_out = li;
  ri_out = ri;
}

}  // namespace

FeatureOrderPool::Buffer FeatureOrderPool::acquire(std::size_t entries) {
  if (std::optional<Buffer> kept = kept_.take(entries)) return std::move(*kept);
  Buffer out;
  out.values = std::make_unique_for_overwrite<double[]>(entries);
  out.rows = std::make_unique_for_overwrite<RowIndex[]>(entries);
  out.capacity = entries;
  return out;
}

PooledOrders::PooledOrders(FeatureOrderPool& p, std::span<const std::size_t> counts) : pool(&p) {
  FeatureOrderPool::Buffer b = p.acquire(orders.set_offsets(counts));
  orders.values = std::move(b.values);
  orders.rows = std::move(b.rows);
  capacity = b.capacity;
}

PooledOrders::~PooledOrders() { pool->release({std::move(orders.values), std::move(orders.rows), capacity}); }

bool mark_sides(std::span<std::uint8_t> sides, std::span<const RowIndex> rows, std::span<const RowIndex> left_rows,
                std::span<const RowIndex> right_rows) {
  if (left_rows.size() + right_rows.size() != rows.size()) return false;
  constexpr std::uint8_t kUnmarked = 2;
  for (const RowIndex r : rows) sides[r] = kUnmarked;
  for (const RowIndex r : left_rows) {
    if (sides[r] != kUnmarked) return false;
    sides[r] = 0;
  }
  for (const RowIndex r : right_rows) {
    if (sides[r] != kUnmarked) return false;
    sides[r] = 1;
  }
  return true;
}

ChildOrders split_feature_orders(FeatureOrderPool& pool, const FeatureOrders& parent,
                                 std::span<const std::uint8_t> sides, std::size_t parent_rows, bool want_left,
                                 std::size_t left_rows, bool want_right) {
  if (!want_left && !want_right) return {};
  const std::size_t d = parent.features();
  // Per feature, the left count; a feature with every row of the node finite splits like the rows.
  std::vector<std::size_t> left_counts(d, left_rows);
  tbb::parallel_for(std::size_t{0}, d, [&](std::size_t f) {
    if (parent.count(f) == parent_rows) return;
    std::size_t count = 0;
    for (const RowIndex r : parent.rows_of(f)) count += sides[r] == 0 ? 1 : 0;
    left_counts[f] = count;
  });
  ChildOrders out;
  if (want_left) out.left = std::make_shared<PooledOrders>(pool, left_counts);
  if (want_right) {
    std::vector<std::size_t> right_counts(d);
    for (std::size_t f = 0; f < d; ++f) right_counts[f] = parent.count(f) - left_counts[f];
    out.right = std::make_shared<PooledOrders>(pool, right_counts);
  }
  FeatureOrders* const left = out.left ? &out.left->orders : nullptr;
  FeatureOrders* const right = out.right ? &out.right->orders : nullptr;
  // The vector filter reads the sides of the node's rows from bits, taken from an order holding every
  // row of the node.
  std::vector<std::uint32_t> right_bits;
  if (has_avx512()) {
    for (std::size_t f = 0; f < d; ++f) {
      if (parent.count(f) != parent_rows) continue;
      right_bits.assign((sides.size() + 31) / 32, 0);
      for (const RowIndex r : parent.rows_of(f)) {
        right_bits[r >> 5] |= static_cast<std::uint32_t>(sides[r] != 0) << (r & 31);
      }
      break;
    }
  }
  tbb::parallel_for(std::size_t{0}, d, [&](std::size_t f) {
    const std::span<const double> values = parent.values_of(f);
    const std::span<const RowIndex> rows = parent.rows_of(f);
    double* const lv = left ? left->values.get() + left->offsets[f] : nullptr;
    RowIndex* const lr = left ? left->rows.get() + left->offsets[f] : nullptr;
    double* const rv = right ? right->values.get() + right->offsets[f] : nullptr;
    RowIndex* const rr = right ? right->rows.get() + right->offsets[f] : nullptr;
    std::size_t li = 0, ri = 0;
    if (!right_bits.empty()) {
      const auto filter = left != nullptr ? (right != nullptr ? filter_entries_avx512<true, true>
                                                              : filter_entries_avx512<true, false>)
                                          : filter_entries_avx512<false, true>;
      filter(values.data(), rows.data(), rows.size(), sides.data(), right_bits.data(), lv, lr, rv, rr,
             left ? left->count(f) : 0, right ? right->count(f) : 0, li, ri);
    } else {
      filter_entries(values.data(), rows.data(), 0, rows.size(), sides.data(), lv, lr, rv, rr, left != nullptr,
                     right != nullptr, li, ri);
    }
    if ((left && li != left->count(f)) || (right && ri != right->count(f))) {
      throw std::logic_error("a child's feature order does not match its rows");
    }
  });
  return out;
}

}  // namespace vantrel::core

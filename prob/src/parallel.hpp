#pragma once

// Parallel loops of the engine on the process-wide pool. Sums split their range the same way on
// every run (fixed pieces, left part added to right part at every split), so results do not
// depend on the thread count or on scheduling; loops write results by index.

#include <cstddef>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/partitioner.h>

#include "vantrel/accel/parallel.hpp"

namespace vantrel::prob::detail {

// Pieces of this many rows are summed in index order, starting from zero.
inline constexpr std::size_t sum_piece = 4096;

// Σ term(i) for i in [0, n), each piece summed in index order from a zero `T{}`, pieces combined
// by a fixed halving. T needs + and a zero default.
template <class T, class Term>
T parallel_sum(std::size_t n, Term&& term) {
  if (n == 0) return T{};
  return tbb::parallel_deterministic_reduce(
      tbb::blocked_range<std::size_t>(0, n, sum_piece), T{},
      [&](const tbb::blocked_range<std::size_t>& range, T) {
        T sum{};
        for (std::size_t i = range.begin(); i != range.end(); ++i) sum = sum + term(i);
        return sum;
      },
      [](const T& left, const T& right) { return left + right; }, tbb::simple_partitioner());
}

// Runs body(i) for every i in [0, n) on the pool, `grain` indices at least per task. When bodies
// fail, the failure of the lowest index is rethrown once the started tasks have ended; a request
// to stop ends the loop between tasks.
template <class Body>
void parallel_for_each(std::size_t n, std::size_t grain, Body&& body) {
  accel::for_each_index(n, grain, std::forward<Body>(body));
}

// As parallel_for_each, with one scratch object per task (made by make_scratch()) handed to
// body(i, scratch), so per-index work allocates nothing.
template <class MakeScratch, class Body>
void parallel_for_each_with(std::size_t n, std::size_t grain, MakeScratch&& make_scratch, Body&& body) {
  accel::for_each_chunk(n, grain, [&](std::size_t begin, std::size_t end) {
    auto scratch = make_scratch();
    for (std::size_t i = begin; i != end; ++i) body(i, scratch);
  });
}

}  // namespace vantrel::prob::detail

#include "vantrel/geo_st/graph_transformer/training/environment_split.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <numeric>
#include <string>

#include "engine_support.hpp"
#include "vantrel/geo_st/error.hpp"

namespace vantrel::geo_st {

namespace {

// A key whose unsigned order is IEEE-754's total order (-NaN < -inf < ... < -0 < +0 < ... < +NaN).
std::uint64_t total_order_key(double value) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  return (bits >> 63) != 0 ? ~bits : bits | 0x8000000000000000ULL;
}

// Positions of the nodes when sorted by their mean over the phase's rows.
std::vector<std::uint64_t> phase_ranks(std::span<const std::vector<double>> rows, std::uint64_t row_count,
                                       std::uint64_t period, std::uint64_t phase, std::size_t nodes) {
  std::vector<double> sums(nodes, -0.0);
  std::uint64_t count = 0;
  for (std::uint64_t t = phase; t < row_count; t += period) {
    for (std::size_t n = 0; n < nodes; ++n) sums[n] += rows[t][n];
    ++count;
  }
  std::vector<std::uint64_t> keys(nodes);
  for (std::size_t n = 0; n < nodes; ++n) keys[n] = total_order_key(sums[n] / static_cast<double>(count));
  std::vector<std::uint64_t> order(nodes);
  std::iota(order.begin(), order.end(), std::uint64_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) { return keys[a] < keys[b]; });
  std::vector<std::uint64_t> ranks(nodes);
  for (std::size_t position = 0; position < nodes; ++position) ranks[order[position]] = position;
  return ranks;
}

// Inversions of `values` (sorted in place), by merge sort.
std::uint64_t count_inversions(std::vector<std::uint64_t>& values, std::vector<std::uint64_t>& scratch) {
  std::uint64_t inversions = 0;
  const std::size_t n = values.size();
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        if (values[j] < values[i]) {
          inversions += mid - i;
          scratch[k++] = values[j++];
        } else {
          scratch[k++] = values[i++];
        }
      }
      while (i < mid) scratch[k++] = values[i++];
      while (j < hi) scratch[k++] = values[j++];
    }
    values.swap(scratch);
  }
  return inversions;
}

}  // namespace

double kendall_agreement(std::span<const std::uint64_t> first, std::span<const std::uint64_t> second) {
  const std::size_t n = first.size();
  if (n < 2) return 0.0;
  // The second ranking read in the order of the first: each inversion is a discordant pair.
  std::vector<std::uint64_t> sequence(n);
  for (std::size_t node = 0; node < n; ++node) sequence[first[node]] = second[node];
  std::vector<std::uint64_t> scratch(n);
  const std::uint64_t discordant = count_inversions(sequence, scratch);
  const std::uint64_t pairs = static_cast<std::uint64_t>(n) * (n - 1) / 2;
  const std::int64_t numerator = static_cast<std::int64_t>(pairs) - 2 * static_cast<std::int64_t>(discordant);
  return static_cast<double>(numerator) / static_cast<double>(pairs);
}

std::vector<std::uint64_t> divide_graphon_environments(std::span<const std::vector<double>> rows,
                                                       std::uint64_t row_count, std::uint64_t periodicity,
                                                       std::uint64_t experts) {
  if (row_count < periodicity) {
    throw GeoStError::invalid_frame("spatial-shift graph division requires at least one complete period (" +
                                    std::to_string(periodicity) + " observations)");
  }
  if (row_count == 0) throw GeoStError::invalid_frame("graph division requires observations");
  const std::size_t p = periodicity;
  const std::size_t nodes = rows.front().size();
  std::vector<std::vector<std::uint64_t>> ranks(p);
  for (std::size_t phase = 0; phase < p; ++phase) ranks[phase] = phase_ranks(rows, row_count, p, phase, nodes);
  std::vector<double> tau = sized_vector<double>(checked_product(p, p));
  run_indexed_tasks(p, [&](std::size_t i) {
    for (std::size_t k = i + 1; k < p; ++k) tau[i * p + k] = kendall_agreement(ranks[i], ranks[k]);
  });
  // score[s * (p + 1) + e]: the mean agreement of the phase pairs inside [s, e), summed in the
  // order of the first phase, then the second.
  std::vector<double> score = sized_vector<double>(checked_product(p, p + 1));
  run_indexed_tasks(p, [&](std::size_t s) {
    for (std::size_t e = s + 1; e <= p; ++e) {
      double sum = 0.0;
      std::uint64_t pairs = 0;
      for (std::size_t i = s; i < e; ++i) {
        for (std::size_t k = i + 1; k < e; ++k) {
          sum += tau[i * p + k];
          ++pairs;
        }
      }
      score[s * (p + 1) + e] = pairs == 0 ? 0.0 : sum / static_cast<double>(pairs);
    }
  });
  const std::size_t environments = std::max<std::size_t>(1, std::min<std::uint64_t>(periodicity, experts));
  const double unreached = -std::numeric_limits<double>::infinity();
  std::vector<std::vector<double>> best(environments + 1, std::vector<double>(p + 1, unreached));
  std::vector<std::vector<std::size_t>> choice(environments + 1, std::vector<std::size_t>(p + 1, 0));
  best[0][0] = 0.0;
  for (std::size_t k = 1; k <= environments; ++k) {
    for (std::size_t e = k; e <= p; ++e) {
      for (std::size_t s = k - 1; s < e; ++s) {
        const double candidate = best[k - 1][s] + score[s * (p + 1) + e];
        if (candidate > best[k][e]) {
          best[k][e] = candidate;
          choice[k][e] = s;
        }
      }
    }
  }
  std::vector<std::size_t> bounds(environments + 1, 0);
  bounds[environments] = p;
  for (std::size_t k = environments; k >= 1; --k) bounds[k - 1] = choice[k][bounds[k]];
  std::vector<std::uint64_t> out(p, 0);
  for (std::size_t j = 0; j < environments; ++j) {
    for (std::size_t phase = bounds[j]; phase < bounds[j + 1]; ++phase) out[phase] = j;
  }
  return out;
}

}  // namespace vantrel::geo_st

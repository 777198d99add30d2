#pragma once

// Pooled holdout scores of a candidate grid over a panel: every (series, candidate) pair gives a
// score record (a sum of squared errors and a count, and whatever else the selection pools), and each
// candidate's total merges them over all series.
//
// The work is cut into fixed tiles of series and candidates, independent of the thread count, and run
// on the process-wide pool. Within a tile of series the records are merged in series order, and the
// tiles' partial totals are then merged in tile order, so every total is the same on any number of
// threads. A tile evaluates its candidates series by series, so one series' values (and whatever is
// prepared from them) stay hot across the candidates.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <span>
#include <vector>

#include "forecasting/indexed_tasks.hpp"

namespace vantrel::forecasting::detail {

inline constexpr std::size_t kNoCandidate = std::numeric_limits<std::size_t>::max();

// The common score record: squared errors and how many there were.
struct SquaredErrorScore {
  double sse = 0.0;
  std::uint64_t count = 0;
  void merge(const SquaredErrorScore& other) {
    sse += other.sse;
    count += other.count;
  }
};

// What one series reports for a range of candidates: scores[c - begin], or the first candidate of the
// range whose evaluation failed, with its error.
template <class Score>
struct SeriesCandidateScores {
  std::size_t begin = 0;
  std::span<Score> scores;
  std::size_t failed_candidate = kNoCandidate;
  std::exception_ptr failure;

  std::size_t size() const { return scores.size(); }
  void fail(std::size_t candidate, std::exception_ptr error) {
    failed_candidate = candidate;
    failure = std::move(error);
  }
};

template <class Score>
struct PooledScores {
  std::vector<Score> totals;
  // The lowest candidate that failed on some series, with the failure of its lowest such series.
  std::size_t failed_candidate = kNoCandidate;
  std::exception_ptr failure;
};

inline constexpr std::size_t kSeriesPerTile = 16;
inline constexpr std::size_t kCandidatesPerTile = 64;

inline std::size_t series_tile_count(std::size_t series_count) {
  return (series_count + kSeriesPerTile - 1) / kSeriesPerTile;
}

// `evaluate(series, scores)` fills scores for candidates [scores.begin, scores.begin + scores.size()).
// It may stop at a failing candidate (scores.fail(c, error)); an exception it lets out counts as a
// failure of the range's first candidate.
template <class Score, class Evaluate>
PooledScores<Score> pool_candidate_scores(std::size_t series_count, std::size_t candidate_count, Evaluate&& evaluate) {
  PooledScores<Score> out;
  out.totals.assign(candidate_count, Score{});
  if (series_count == 0 || candidate_count == 0) return out;
  const std::size_t series_tiles = series_tile_count(series_count);
  const std::size_t candidate_tiles = (candidate_count + kCandidatesPerTile - 1) / kCandidatesPerTile;
  std::vector<Score> partial(series_tiles * candidate_count, Score{});
  std::mutex failure_mutex;
  std::size_t failed_series = kNoCandidate;

  const auto record_failure = [&](std::size_t candidate, std::size_t series, std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(failure_mutex);
    if (candidate < out.failed_candidate || (candidate == out.failed_candidate && series < failed_series)) {
      out.failed_candidate = candidate;
      failed_series = series;
      out.failure = std::move(error);
    }
  };

  // A tile is the unit at which a stop request is answered.
  run_indexed_tasks(series_tiles * candidate_tiles, [&](std::size_t tile) {
    std::vector<Score> scratch(kCandidatesPerTile);
    const std::size_t series_tile = tile / candidate_tiles;
    const std::size_t begin = (tile % candidate_tiles) * kCandidatesPerTile;
    const std::size_t end = std::min(candidate_count, begin + kCandidatesPerTile);
    Score* tile_totals = partial.data() + series_tile * candidate_count;
    const std::size_t first = series_tile * kSeriesPerTile;
    const std::size_t last = std::min(series_count, first + kSeriesPerTile);
    for (std::size_t s = first; s < last; ++s) {
      core::interruption_point();
      SeriesCandidateScores<Score> scores;
      scores.begin = begin;
      scores.scores = std::span<Score>(scratch.data(), end - begin);
      std::fill(scores.scores.begin(), scores.scores.end(), Score{});
      try {
        evaluate(s, scores);
      } catch (...) {
        scores.fail(begin, std::current_exception());
      }
      const std::size_t good_end = std::min(end, scores.failed_candidate);
      for (std::size_t c = begin; c < good_end; ++c) tile_totals[c].merge(scratch[c - begin]);
      if (scores.failed_candidate != kNoCandidate) record_failure(scores.failed_candidate, s, scores.failure);
    }
  });
  for (std::size_t t = 0; t < series_tiles; ++t) {
    for (std::size_t c = 0; c < candidate_count; ++c) out.totals[c].merge(partial[t * candidate_count + c]);
  }
  return out;
}

}  // namespace vantrel::forecasting::detail

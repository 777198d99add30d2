#pragma once

// The loop of a graph transformer fit: masked-patch pretraining passes, the frozen patch cache,
// batched supervised epochs with a decaying learning rate (long-short fusion profile) or one step
// per origin (the other profiles), with a progress line on standard error and a checkpoint after
// every unit of work. Nothing in it is random and the origins are never shuffled.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vantrel/geo_st/backend.hpp"
#include "vantrel/geo_st/csr_adjacency.hpp"
#include "vantrel/geo_st/frame.hpp"
#include "vantrel/geo_st/graph_transformer/config.hpp"
#include "vantrel/geo_st/graph_transformer/training/fingerprints.hpp"
#include "vantrel/geo_st/graph_transformer/training_records.hpp"

namespace vantrel::geo_st {

// Starts 0, L, 2L, ... up to T - L, then T - L when the list does not end with it.
std::vector<std::uint64_t> pretraining_window_starts(std::uint64_t rows, std::uint64_t lookback);
// Every start from 0 to T - L - H.
std::vector<std::uint64_t> supervised_origins(std::uint64_t rows, std::uint64_t lookback, std::uint64_t horizon);
// 0.5 to the number of the epochs 1, 18, 36, 54 and 72 reached.
double lsttn_learning_rate_factor(std::uint64_t epoch);

// The frozen cache's budget in single-precision values (512 MiB).
inline constexpr std::uint64_t frozen_cache_value_budget = std::uint64_t{1} << 27;

struct TrainingSchedule {
  const PaperGraphTransformerConfig* config = nullptr;
  LsttnTrainingPhase phase = LsttnTrainingPhase::Both;
  std::span<const std::vector<double>> history;  // normalised, T rows
  std::span<const std::vector<double>> targets;  // the history with non-owned nodes at the normalised zero
  const CsrAdjacency* adjacency = nullptr;       // row-normalised
  std::optional<std::span<const std::vector<double>>> time_of_day;
  const GraphTemporalFrame* frame = nullptr;
  ComputeBackendSelection backend;
  std::span<const std::uint64_t> environments;  // the graphon profile's, one per phase of the period
  // Progress of a resumed run; a finished one trains nothing.
  std::uint64_t pretraining_completed = 0;
  std::uint64_t supervised_batches_completed = 0;
  bool complete = false;
  std::optional<std::string> checkpoint_path;
  const LsttnRunIdentity* run = nullptr;  // the checkpoints' fingerprints and config text
  // The frozen cache is built when its values number at most this. Fits keep the default; a lower
  // one reaches both sides of the rule with a small panel.
  std::uint64_t frozen_cache_budget = frozen_cache_value_budget;
};

struct TrainingScheduleResult {
  std::uint64_t frozen_patch_cache_bytes = 0;
  std::uint64_t pretraining_completed = 0;
  std::uint64_t supervised_batches_completed = 0;
};

// Trains the state in place; the first failure of a step or a checkpoint write is passed on (the
// state then holds the updates made so far).
TrainingScheduleResult run_training_schedule(TrainableGraphTransformerState& state, const TrainingSchedule& schedule);

}  // namespace vantrel::geo_st

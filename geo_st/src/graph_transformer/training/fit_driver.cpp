#include "vantrel/geo_st/graph_transformer/training/fit_driver.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "engine_support.hpp"
#include "vantrel/geo_st/error.hpp"
#include "vantrel/geo_st/graph_transformer/layout.hpp"
#include "vantrel/geo_st/graph_transformer/training/checkpoint.hpp"
#include "vantrel/geo_st/graph_transformer/training/environment_split.hpp"
#include "vantrel/geo_st/graph_transformer/training/fingerprints.hpp"
#include "vantrel/geo_st/graph_transformer/training/initialisation.hpp"
#include "vantrel/geo_st/graph_transformer/training/schedule.hpp"
#include "vantrel/geo_st/graph_transformer/training/shared_state.hpp"

namespace vantrel::geo_st {

namespace {

using Rows = std::vector<std::vector<double>>;

constexpr const char* incompatible_state_text =
    "local LSTTN state is incompatible with the architecture, backbone, node registry, cutoff, or shard policy";

bool weekly(std::string_view frequency) {
  constexpr std::string_view word = "weekly";
  if (frequency.size() != word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    const char c = frequency[k];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != word[k]) return false;
  }
  return true;
}

bool observed(const GraphTemporalFrame& frame, std::size_t t, std::size_t n) {
  if (frame.target_mask && !(*frame.target_mask)[t][n]) return false;
  return !(frame.imputed_mask && (*frame.imputed_mask)[t][n]);
}

std::pair<double, double> frame_normalization(const GraphTemporalFrame& frame) {
  double sum = 0.0;
  std::uint64_t count = 0;
  for (std::size_t t = 0; t < frame.target.size(); ++t) {
    for (std::size_t n = 0; n < frame.target[t].size(); ++n) {
      if (!observed(frame, t, n)) continue;
      sum += frame.target[t][n];
      ++count;
    }
  }
  if (count == 0) return {0.0, 1.0};
  const double mean = sum / static_cast<double>(count);
  double squares = 0.0;
  for (std::size_t t = 0; t < frame.target.size(); ++t) {
    for (std::size_t n = 0; n < frame.target[t].size(); ++n) {
      if (!observed(frame, t, n)) continue;
      const double d = frame.target[t][n] - mean;
      squares += d * d;
    }
  }
  return {mean, std::max(std::sqrt(squares / static_cast<double>(count)), 1e-6)};
}

// A resumed or warm state of another shape, or one whose vectors do not match its own layout,
// would be read out of bounds by every step: it is refused like a state of another run.
void check_starting_state(const TrainableGraphTransformerState& state, const PaperGraphTransformerConfig& config,
                          std::uint64_t nodes, std::uint64_t horizon, const LsttnRunIdentity& run) {
  auto matches = [](std::uint64_t stored, std::uint64_t expected) { return stored == 0 || stored == expected; };
  const auto layout = checked_parameter_layout(state.nodes, state.hidden, state.horizons, state.experts,
                                               state.graph_order, state.periodicity, state.context_window);
  const bool fits = state.nodes == nodes && state.hidden == config.hidden_size && state.horizons == horizon &&
                    state.attention_heads == config.attention_heads && state.periodicity == config.periodicity &&
                    state.recent_window == config.recent_window && state.context_window == config.lookback &&
                    state.experts == config.experts && state.graph_order == config.graph_order &&
                    !state.local_parameter_ranges && layout && state.parameters.size() == layout->total() &&
                    state.first_moment.size() == layout->total() && state.second_moment.size() == layout->total() &&
                    matches(state.architecture_fingerprint, run.architecture) &&
                    matches(state.backbone_fingerprint, run.backbone) &&
                    matches(state.shard_data_fingerprint, run.shard_data);
  if (!fits) throw GeoStError::invalid_frame(incompatible_state_text);
}

bool all_finite(const std::vector<double>& values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

}  // namespace

void fit_paper_graph_transformer(PaperGraphTransformerForecaster& forecaster, const GraphTemporalFrame& frame,
                                 GraphTransformerFitOptions options) {
  const PaperGraphTransformerConfig& config = forecaster.config;
  validate_graph_temporal_frame(frame);
  const std::uint64_t lookback = config.lookback;
  const std::uint64_t horizon = frame.horizon;
  const std::size_t nodes = frame.node_count();
  const std::size_t rows = frame.target.size();
  const bool is_weekly = weekly(frame.frequency);
  if (config.profile == GraphTransformerProfile::LongShortFusion) {
    const std::uint64_t width = patch_length(config.periodicity);
    const std::uint64_t lag = std::max<std::uint64_t>(config.periodicity / width, 1) * (is_weekly ? 1 : 7);
    if (lookback / width <= lag || lookback % width != 0) {
      throw GeoStError::invalid_frame(
          "LSTTN lookback must contain complete patches and exceed its seasonal lag: lookback=" +
          std::to_string(lookback) + ", patch_width=" + std::to_string(width) +
          ", seasonal_lag_patches=" + std::to_string(lag));
    }
  }
  if (rows <= saturating_sum(lookback, horizon)) {
    throw GeoStError::invalid_frame("target length must exceed lookback plus horizon");
  }

  double mean = 0.0;
  double scale = 1.0;
  if (options.shared_state) {
    mean = options.shared_state->target_mean;
    scale = options.shared_state->target_scale;
    // Every normalised value divides by it.
    if (!std::isfinite(mean) || !std::isfinite(scale) || !(scale > 0.0)) {
      throw GeoStError::invalid_frame("global LSTTN normalization must be finite with positive scale");
    }
  } else if (options.normalization_override) {
    std::tie(mean, scale) = *options.normalization_override;
    if (!std::isfinite(mean) || !std::isfinite(scale) || !(scale > 0.0)) {
      throw GeoStError::invalid_frame("global LSTTN normalization must be finite with positive scale");
    }
  } else {
    std::tie(mean, scale) = frame_normalization(frame);
  }
  const double zero = -mean / scale;

  Rows history(rows, std::vector<double>(nodes, zero));
  for (std::size_t t = 0; t < rows; ++t) {
    for (std::size_t n = 0; n < nodes; ++n) {
      if (observed(frame, t, n)) history[t][n] = (frame.target[t][n] - mean) / scale;
    }
  }
  Rows targets = history;
  if (frame.owner_mask) {
    for (std::size_t n = 0; n < nodes; ++n) {
      if ((*frame.owner_mask)[n]) continue;
      for (std::size_t t = 0; t < rows; ++t) targets[t][n] = zero;
    }
  }
  std::optional<Rows> time_of_day;
  if (frame.covariates) {
    std::optional<std::size_t> channel;
    if (frame.covariate_roles) {
      const auto& roles = *frame.covariate_roles;
      const auto found = std::find(roles.begin(), roles.end(), "time_of_day");
      if (found != roles.end()) channel = static_cast<std::size_t>(found - roles.begin());
    }
    if (!channel) {
      throw GeoStError::invalid_frame(
          "LSTTN covariates require a declared 'time_of_day' role; positional channel 0 is no longer supported");
    }
    time_of_day.emplace(rows, std::vector<double>(nodes));
    for (std::size_t t = 0; t < rows; ++t) {
      for (std::size_t n = 0; n < nodes; ++n) (*time_of_day)[t][n] = (*frame.covariates)[t][n][*channel];
    }
  }
  CsrAdjacency adjacency = row_normalize_adjacency(frame.adjacency);
  if (!options.identity && options.phase != LsttnTrainingPhase::Both) {
    throw GeoStError::invalid_frame("shared LSTTN shard training requires an explicit backbone/shard identity");
  }
  ComputeBackendSelection backend = config.backend;
  if (options.phase == LsttnTrainingPhase::LocalAdaptation) {
    backend = ComputeBackendSelection{"cpu", "cpu", config.backend.available};
  }
  const LsttnRunIdentity run = compute_lsttn_run_identity(config, frame, options.phase, options.identity,
                                                          options.shared_state ? &*options.shared_state : nullptr,
                                                          mean, scale);

  TrainableGraphTransformerState state;
  TrainingSchedule schedule;
  bool resumed = false;
  if (options.checkpoint_path && path_names_something(*options.checkpoint_path)) {
    LsttnTrainingCheckpoint checkpoint =
        check_lsttn_checkpoint(*options.checkpoint_path, run.architecture, run.backbone, run.shard_data, run.epoch);
    check_starting_state(checkpoint.state, config, nodes, horizon, run);
    state = clone_trainable_state(checkpoint.state);
    schedule.pretraining_completed = checkpoint.pretraining_completed;
    schedule.supervised_batches_completed = checkpoint.supervised_batches_completed;
    schedule.complete = checkpoint.complete;
    resumed = true;
  } else if (options.warm_state) {
    check_starting_state(*options.warm_state, config, nodes, horizon, run);
    state = std::move(*options.warm_state);
  } else {
    state = init_parameters(nodes, config.hidden_size, config.attention_heads, config.periodicity,
                            config.recent_window, lookback, horizon, config.experts, config.graph_order);
  }
  state.architecture_fingerprint = run.architecture;
  state.backbone_fingerprint = run.backbone;
  state.shard_data_fingerprint = run.shard_data;
  state.warm_start_policy_fingerprint = options.identity ? compute_warm_start_policy_fingerprint(*options.identity) : 0;
  if (options.shared_state && !resumed) apply_lsttn_shared_state(state, *options.shared_state);
  state.split_step_counters = options.phase != LsttnTrainingPhase::Both;
  state.freeze_shared = options.phase == LsttnTrainingPhase::LocalAdaptation;
  state.target_scale = scale;
  state.normalized_zero = zero;
  state.periodic_short_lag = is_weekly ? 1 : 0;
  std::vector<std::uint64_t> environments;
  if (config.profile == GraphTransformerProfile::SpatialShiftGraphonMoe) {
    environments = divide_graphon_environments(history, rows, config.periodicity, config.experts);
  }

  schedule.config = &config;
  schedule.phase = options.phase;
  schedule.history = history;
  schedule.targets = targets;
  schedule.adjacency = &adjacency;
  if (time_of_day) schedule.time_of_day = std::span<const std::vector<double>>(*time_of_day);
  schedule.frame = &frame;
  schedule.backend = backend;
  schedule.environments = environments;
  schedule.checkpoint_path = options.checkpoint_path;
  schedule.run = &run;
  const TrainingScheduleResult trained = run_training_schedule(state, schedule);
  // A diverged fit must not be stored or checkpointed: its predictions would all be NaN.
  if (!all_finite(state.parameters) || !all_finite(state.first_moment) || !all_finite(state.second_moment)) {
    throw GeoStError::invalid_frame("graph transformer training produced non-finite parameters");
  }

  PaperGraphTransformerForecaster fitted = forecaster;
  fitted.covariate_roles = frame.covariate_roles;
  fitted.trainable_state = std::move(state);
  fitted.node_ids = frame.node_ids;
  fitted.frequency = frame.frequency;
  fitted.horizon = horizon;
  fitted.adjacency = std::move(adjacency);
  fitted.history = std::move(history);
  fitted.history_time_features = std::move(time_of_day);
  fitted.owner_mask = frame.owner_mask ? *frame.owner_mask : std::vector<bool>(nodes, true);
  fitted.fit_frozen_patch_cache_bytes = trained.frozen_patch_cache_bytes;
  fitted.fit_activation_tape_bytes = saturating_product(
      saturating_product(saturating_product(saturating_product(16, config.batch_size), lookback), nodes), config.hidden_size);
  fitted.target_mean = mean;
  fitted.target_scale = scale;
  // A fitted state holds every segment again.
  fitted.shared_segments_missing = false;
  if (options.checkpoint_path) {
    LsttnTrainingCheckpoint checkpoint;
    checkpoint.version = 3;
    checkpoint.architecture_fingerprint = run.architecture;
    checkpoint.backbone_fingerprint = run.backbone;
    checkpoint.shard_data_fingerprint = run.shard_data;
    checkpoint.epoch_fingerprint = run.epoch;
    checkpoint.config_json = run.config_json;
    checkpoint.state = clone_trainable_state(*fitted.trainable_state);
    checkpoint.pretraining_completed = trained.pretraining_completed;
    checkpoint.supervised_batches_completed = trained.supervised_batches_completed;
    checkpoint.complete = true;
    write_lsttn_checkpoint(*options.checkpoint_path, checkpoint);
  }
  forecaster = std::move(fitted);
}

void fit_graph_transformer_plain(PaperGraphTransformerForecaster& forecaster, const GraphTemporalFrame& frame) {
  fit_paper_graph_transformer(forecaster, frame, GraphTransformerFitOptions{});
}

}  // namespace vantrel::geo_st

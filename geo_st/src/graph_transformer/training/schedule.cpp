#include "vantrel/geo_st/graph_transformer/training/schedule.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "engine_support.hpp"
#include "graph_transformer/training/dense_buffers.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/geo_st/graph_transformer/layout.hpp"
#include "vantrel/geo_st/graph_transformer/training/checkpoint.hpp"
#include "vantrel/geo_st/graph_transformer/training/frozen_cache.hpp"
#include "vantrel/geo_st/graph_transformer/training/initialisation.hpp"
#include "vantrel/geo_st/graph_transformer/training/optimizer.hpp"
#include "vantrel/geo_st/graph_transformer/training/pretraining.hpp"
#include "vantrel/geo_st/graph_transformer/training/supervised_step.hpp"

namespace vantrel::geo_st {

namespace {

// One line to standard error, written whole from the fit's thread.
template <class... Args>
void progress(const char* format, Args... args) {
  char line[256];
  std::snprintf(line, sizeof line, format, args...);
  std::cerr << line << '\n' << std::flush;
}

unsigned long long ull(std::uint64_t v) { return static_cast<unsigned long long>(v); }

void write_progress_checkpoint(const TrainingSchedule& schedule, const TrainableGraphTransformerState& state,
                               std::uint64_t pretraining_completed, std::uint64_t supervised_batches_completed) {
  if (!schedule.checkpoint_path) return;
  LsttnTrainingCheckpoint checkpoint;
  checkpoint.version = 3;
  checkpoint.architecture_fingerprint = schedule.run->architecture;
  checkpoint.backbone_fingerprint = schedule.run->backbone;
  checkpoint.shard_data_fingerprint = schedule.run->shard_data;
  checkpoint.epoch_fingerprint = schedule.run->epoch;
  checkpoint.config_json = schedule.run->config_json;
  checkpoint.state = clone_trainable_state(state);
  checkpoint.pretraining_completed = pretraining_completed;
  checkpoint.supervised_batches_completed = supervised_batches_completed;
  checkpoint.complete = false;
  write_lsttn_checkpoint(*schedule.checkpoint_path, checkpoint);
}

}  // namespace

std::vector<std::uint64_t> pretraining_window_starts(std::uint64_t rows, std::uint64_t lookback) {
  std::vector<std::uint64_t> starts;
  if (lookback == 0 || rows < lookback) return starts;
  const std::uint64_t last = rows - lookback;
  for (std::uint64_t s = 0; s <= last; s += lookback) starts.push_back(s);
  if (starts.back() != last) starts.push_back(last);
  return starts;
}

std::vector<std::uint64_t> supervised_origins(std::uint64_t rows, std::uint64_t lookback, std::uint64_t horizon) {
  std::vector<std::uint64_t> origins;
  if (rows < lookback + horizon) return origins;
  for (std::uint64_t s = 0; s <= rows - lookback - horizon; ++s) origins.push_back(s);
  return origins;
}

double lsttn_learning_rate_factor(std::uint64_t epoch) {
  int halvings = 0;
  for (const std::uint64_t at : {1, 18, 36, 54, 72}) halvings += epoch >= at ? 1 : 0;
  double factor = 1.0;
  for (int k = 0; k < halvings; ++k) factor *= 0.5;
  return factor;
}

TrainingScheduleResult run_training_schedule(TrainableGraphTransformerState& state, const TrainingSchedule& schedule) {
  const DenseBufferScope buffers;
  const PaperGraphTransformerConfig& config = *schedule.config;
  const bool lsttn = config.profile == GraphTransformerProfile::LongShortFusion;
  const std::uint64_t lookback = config.lookback;
  const std::uint64_t rows = schedule.history.size();
  const std::uint64_t horizon = schedule.frame->horizon;
  TrainingScheduleResult result;
  result.pretraining_completed = schedule.pretraining_completed;
  result.supervised_batches_completed = schedule.supervised_batches_completed;
  const bool pretraining = schedule.phase == LsttnTrainingPhase::Both || schedule.phase == LsttnTrainingPhase::Pretrain;

  if (lsttn && pretraining && !schedule.complete) {
    const std::uint64_t passes = std::max<std::uint64_t>(config.epochs / 4, 1);
    const std::vector<std::uint64_t> starts = pretraining_window_starts(rows, lookback);
    const std::uint64_t windows = starts.size();
    const std::uint64_t total = saturating_product(passes, windows);
    for (std::uint64_t p = 0; p < passes; ++p) {
      for (std::uint64_t w = 1; w <= windows; ++w) {
        const std::uint64_t step = windows * p + w - 1;
        if (step < result.pretraining_completed) continue;
        accel::check_interrupt();
        pretrain_masked_patches(state, schedule.history.subspan(starts[w - 1], lookback), lookback, schedule.backend,
                                config.learning_rate, config.weight_decay);
        result.pretraining_completed = step + 1;
        progress("LSTTN pretrain epoch %llu/%llu window %llu/%llu (%llu/%llu)", ull(p + 1), ull(passes), ull(w),
                 ull(windows), ull(result.pretraining_completed), ull(total));
        write_progress_checkpoint(schedule, state, result.pretraining_completed, result.supervised_batches_completed);
      }
    }
  }
  const std::vector<std::uint64_t> origins = supervised_origins(rows, lookback, horizon);
  if (schedule.phase == LsttnTrainingPhase::Pretrain) return result;

  if (lsttn) {
    const std::uint64_t elements =
        frozen_cache_values(origins.size(), lookback, config.periodicity, state.nodes, config.hidden_size);
    const bool cached = elements <= schedule.frozen_cache_budget;
    if (cached) result.frozen_patch_cache_bytes = 4 * elements;
    // A finished run keeps the cache's size among its results but has nothing left to train.
    if (schedule.complete) return result;
    std::vector<FrozenPatchEncoding> cache;
    if (cached) {
      progress("LSTTN caching frozen MST patch representations for %llu supervised windows (%.1f MiB)",
               ull(origins.size()), static_cast<double>(4 * elements) / 1048576.0);
      cache = build_frozen_mst_cache(origins, lookback, state, schedule.history);
    } else {
      progress("LSTTN frozen MST cache would require %.1f GiB; using bounded per-window reconstruction",
               static_cast<double>(saturating_product(4, elements)) / 1073741824.0);
    }
    LsttnSampleContext context;
    context.lookback = lookback;
    context.origins = origins;
    context.state = &state;
    context.history = schedule.history;
    context.adjacency = schedule.adjacency;
    context.targets = schedule.targets;
    context.frame = schedule.frame;
    context.cache = cached ? &cache : nullptr;
    context.time_of_day = schedule.time_of_day;
    const std::uint64_t batch_size = std::max<std::uint64_t>(config.batch_size, 1);
    const std::uint64_t batches = (origins.size() + batch_size - 1) / batch_size;
    const std::uint64_t total = saturating_product(batches, config.epochs);
    const GraphTransformerParameterLayout layout = state_parameter_layout(state);
    const std::vector<ParameterRange> frozen = frozen_lsttn_ranges(layout);
    for (std::uint64_t epoch = 0; epoch < config.epochs; ++epoch) {
      const double factor = lsttn_learning_rate_factor(epoch);
      for (std::uint64_t b = 1; b <= batches; ++b) {
        const std::uint64_t number = batches * epoch + b - 1;
        if (number < result.supervised_batches_completed) continue;
        accel::check_interrupt();
        const std::uint64_t first = (b - 1) * batch_size;
        const std::uint64_t count = std::min<std::uint64_t>(batch_size, origins.size() - first);
        LsttnGradient batch = evaluate_lsttn_batch(context, std::span<const std::uint64_t>(origins).subspan(first, count));
        zero_frozen_lsttn_gradients(layout, batch.gradient);
        if (schedule.phase == LsttnTrainingPhase::LocalAdaptation) zero_shared_segment_gradients(state, batch.gradient);
        clip_gradient_norm(batch.gradient);
        // The frozen blocks keep their pretrained values and moments: prediction encodes with them.
        // The decay is decoupled from the moments: added to the gradient it would outweigh most
        // of this profile's gradients and wipe its blocks (see WeightDecayForm).
        adamw_step(state, batch.gradient, schedule.backend, config.learning_rate * factor, config.weight_decay, frozen,
                   WeightDecayForm::Decoupled);
        result.supervised_batches_completed = number + 1;
        progress("LSTTN supervised epoch %llu/%llu batch %llu/%llu (%llu/%llu) loss=%.8f", ull(epoch + 1),
                 ull(config.epochs), ull(b), ull(batches), ull(result.supervised_batches_completed), ull(total),
                 batch.loss);
        write_progress_checkpoint(schedule, state, result.pretraining_completed, result.supervised_batches_completed);
      }
    }
    return result;
  }

  if (schedule.complete) return result;
  const bool graphon = config.profile == GraphTransformerProfile::SpatialShiftGraphonMoe;
  const std::size_t nodes = state.nodes;
  std::vector<std::vector<double>> targets(horizon, std::vector<double>(nodes));
  for (std::uint64_t epoch = 0; epoch < config.epochs; ++epoch) {
    for (const std::uint64_t s : origins) {
      accel::check_interrupt();
      const std::vector<double>& last = schedule.history[s + lookback - 1];
      for (std::uint64_t k = 0; k < horizon; ++k) {
        const std::vector<double>& target = schedule.targets[s + lookback + k];
        for (std::size_t n = 0; n < nodes; ++n) targets[k][n] = target[n] - last[n];
      }
      SupervisedStep step;
      step.profile = config.profile;
      step.window = schedule.history.subspan(s, lookback);
      step.adjacency = schedule.adjacency;
      step.targets = targets;
      step.origin = s;
      step.weight_decay = config.weight_decay;
      step.learning_rate = graphon ? config.learning_rate * 0.5 : config.learning_rate;
      supervised_train_step(state, step, schedule.backend);
      if (graphon) {
        step.environment = schedule.environments[(s + lookback) % config.periodicity];
        supervised_train_step(state, step, schedule.backend);
      }
    }
  }
  return result;
}

}  // namespace vantrel::geo_st

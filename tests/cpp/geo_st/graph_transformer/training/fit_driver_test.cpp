#include <filesystem>
#include <functional>
#include <cstdio>
#include <sstream>
#include <streambuf>
#include <tuple>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "graph_transformer/gt_fixtures.hpp"
#include "vantrel/geo_st/graph_transformer/layout.hpp"
#include "vantrel/geo_st/graph_transformer/training/checkpoint.hpp"
#include "vantrel/geo_st/graph_transformer/training/fit_driver.hpp"
#include "vantrel/geo_st/graph_transformer/training/frozen_cache.hpp"
#include "vantrel/geo_st/graph_transformer/training/initialisation.hpp"
#include "vantrel/geo_st/graph_transformer/training/schedule.hpp"
#include "vantrel/geo_st/graph_transformer/training/shared_state.hpp"
#include "vantrel/json/file.hpp"

namespace vantrel::geo_st {
namespace {

namespace fs = std::filesystem;
using testing::refusal;
using testing::Rows;
using P = GraphTransformerProfile;

// Periodicity 4 on a weekly frame: patch width 1, seasonal lag 4 patches, so lookback 6 is valid.
PaperGraphTransformerConfig lsttn_config() {
  PaperGraphTransformerConfig config = testing::small_gt_config();
  config.profile = P::LongShortFusion;
  config.periodicity = 4;
  config.lookback = 6;
  config.epochs = 2;
  config.batch_size = 4;
  return config;
}

// 17 rows and horizon 2: three pretraining windows (0, 6, 11) and ten origins in batches of 4, 4, 2.
GraphTemporalFrame lsttn_frame(std::size_t rows = 17, std::uint64_t horizon = 2) {
  testing::Noise noise(5);
  Rows target(rows, std::vector<double>(4));
  for (std::size_t t = 0; t < rows; ++t) {
    for (std::size_t n = 0; n < 4; ++n) target[t][n] = 10.0 + 3.0 * std::sin(double(t + n)) + noise.next();
  }
  GraphTemporalFrame frame = testing::frame_of(std::move(target), testing::gt_graph(), horizon);
  frame.frequency = "weekly";
  return frame;
}

PaperGraphTransformerForecaster forecaster_of(const PaperGraphTransformerConfig& config) {
  return new_paper_graph_transformer_forecaster(config);
}

GraphTransformerFitOptions checkpointed(const std::string& path) {
  GraphTransformerFitOptions options;
  options.checkpoint_path = path;
  return options;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(TrainingSchedule, WindowsOriginsAndLearningRateFactors) {
  EXPECT_EQ(pretraining_window_starts(20, 6), (std::vector<std::uint64_t>{0, 6, 12, 14}));
  EXPECT_EQ(pretraining_window_starts(18, 6), (std::vector<std::uint64_t>{0, 6, 12}));
  EXPECT_EQ(supervised_origins(17, 6, 2).size(), 10u);
  EXPECT_EQ(supervised_origins(9, 6, 2), (std::vector<std::uint64_t>{0, 1}));
  const std::pair<std::uint64_t, double> factors[] = {{0, 1.0},    {1, 0.5},     {17, 0.5},     {18, 0.25},
                                                      {35, 0.25},  {36, 0.125},  {54, 0.0625},  {71, 0.0625},
                                                      {72, 0.03125}, {500, 0.03125}};
  for (const auto& [epoch, factor] : factors) EXPECT_EQ(lsttn_learning_rate_factor(epoch), factor) << epoch;
}

TEST(FitDriver, LsttnProgressLinesAndStoredFields) {
  PaperGraphTransformerForecaster model = forecaster_of(lsttn_config());
  const GraphTemporalFrame frame = lsttn_frame();
  ::testing::internal::CaptureStderr();
  fit_graph_transformer_plain(model, frame);
  const std::vector<std::string> lines = lines_of(::testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 3u + 1u + 6u);
  EXPECT_EQ(lines[0], "LSTTN pretrain epoch 1/1 window 1/3 (1/3)");
  EXPECT_EQ(lines[2], "LSTTN pretrain epoch 1/1 window 3/3 (3/3)");
  EXPECT_EQ(lines[3], "LSTTN caching frozen MST patch representations for 10 supervised windows (0.0 MiB)");
  for (std::size_t k = 0; k < 6; ++k) {
    unsigned epoch = 0, batch = 0, done = 0;
    char decimals[32] = {};
    ASSERT_EQ(std::sscanf(lines[4 + k].c_str(), "LSTTN supervised epoch %u/2 batch %u/3 (%u/6) loss=%*u.%31s", &epoch,
                          &batch, &done, decimals),
              4)
        << lines[4 + k];
    EXPECT_EQ(epoch, k / 3 + 1);
    EXPECT_EQ(batch, k % 3 + 1);
    EXPECT_EQ(done, k + 1);
    EXPECT_EQ(std::string(decimals).size(), 8u) << lines[4 + k];
  }
  ASSERT_TRUE(model.trainable_state.has_value());
  const TrainableGraphTransformerState& state = *model.trainable_state;
  EXPECT_EQ(model.fit_frozen_patch_cache_bytes, 4u * 10 * 6 * 4 * 4);
  EXPECT_EQ(model.fit_activation_tape_bytes, 16u * 4 * 6 * 4 * 4);
  EXPECT_EQ(model.owner_mask, std::vector<bool>(4, true));
  EXPECT_EQ(model.history.size(), 17u);
  EXPECT_EQ(model.horizon, 2u);
  EXPECT_EQ(state.shard_data_fingerprint, frame_content_hash(frame));
  EXPECT_EQ(state.backbone_fingerprint, 0u);
  EXPECT_NE(state.architecture_fingerprint, 0u);
  EXPECT_EQ(state.periodic_short_lag, 1u);
  // Plain mode: pretraining's one Adam step per window and one per batch.
  EXPECT_EQ(state.steps, 3u + 6u);
}

// Throws from the progress stream after `lines` lines: the fit stops right after that unit of work
// and before its checkpoint, as an interrupted process would.
class StopAfter : public std::streambuf {
 public:
  explicit StopAfter(int lines) : left_(lines) {}
  struct Stopped {};

 protected:
  int overflow(int c) override {
    if (c == '\n' && --left_ == 0) throw Stopped{};
    return c;
  }

 private:
  int left_;
};

TEST(FitDriver, AStoppedLsttnFitResumesToTheSameState) {
  testing::TestFolder dir;
  const GraphTemporalFrame frame = lsttn_frame();
  const std::string whole_path = dir.path("whole.ckpt");
  PaperGraphTransformerForecaster whole = forecaster_of(lsttn_config());
  ::testing::internal::CaptureStderr();
  fit_paper_graph_transformer(whole, frame, checkpointed(whole_path));
  ::testing::internal::GetCapturedStderr();
  const std::string whole_text = json::read_file(whole_path);

  // Stopped in pretraining after two windows and in the supervised epochs after five batches.
  for (const int stop : {2, 9}) {
    const std::string path = dir.path(("stopped" + std::to_string(stop) + ".ckpt").c_str());
    PaperGraphTransformerForecaster model = forecaster_of(lsttn_config());
    const PaperGraphTransformerForecaster unfitted = model;
    StopAfter stopper(stop);
    std::streambuf* previous = std::cerr.rdbuf(&stopper);
    const auto mask = std::cerr.exceptions();
    std::cerr.exceptions(std::ios::badbit);
    bool stopped = false;
    try {
      fit_paper_graph_transformer(model, frame, checkpointed(path));
    } catch (const StopAfter::Stopped&) {
      stopped = true;
    }
    std::cerr.exceptions(mask);
    std::cerr.clear();
    std::cerr.rdbuf(previous);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(model, unfitted);
    const LsttnTrainingCheckpoint partial = read_lsttn_training_checkpoint_json(json::read_file(path));
    EXPECT_FALSE(partial.complete);
    ::testing::internal::CaptureStderr();
    fit_paper_graph_transformer(model, frame, checkpointed(path));
    const std::vector<std::string> lines = lines_of(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(model, whole) << stop;
    EXPECT_EQ(json::read_file(path), whole_text) << stop;
    ASSERT_FALSE(lines.empty());
    if (stop == 2) {
      EXPECT_EQ(lines[0], "LSTTN pretrain epoch 1/1 window 2/3 (2/3)");
    } else {
      EXPECT_EQ(lines[1].rfind("LSTTN supervised epoch 2/2 batch 2/3 (5/6) loss=", 0), 0u) << lines[1];
    }
  }

  // A finished checkpoint trains nothing and prints nothing.
  PaperGraphTransformerForecaster again = forecaster_of(lsttn_config());
  ::testing::internal::CaptureStderr();
  fit_paper_graph_transformer(again, frame, checkpointed(whole_path));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(again, whole);
  EXPECT_EQ(json::read_file(whole_path), whole_text);

  // Another learning rate is another run.
  PaperGraphTransformerConfig faster = lsttn_config();
  faster.learning_rate = 0.02;
  PaperGraphTransformerForecaster other = forecaster_of(faster);
  EXPECT_EQ(refusal([&] { fit_paper_graph_transformer(other, frame, checkpointed(whole_path)); }),
            "invalid graph temporal frame: LSTTN checkpoint " + whole_path +
                " has an incompatible architecture, backbone, shard data, or epoch identity");
  // A directory at the path is an io error, not a fresh start.
  EXPECT_EQ(refusal([&] { fit_paper_graph_transformer(other, frame, checkpointed(dir.dir.string())); })
                .rfind("io error: ", 0),
            0u);
  EXPECT_EQ(other, forecaster_of(faster));
}

TEST(FitDriver, TheSameFitOnOneAndEightThreads) {
  const GraphTemporalFrame frame = lsttn_frame();
  for (const P profile : {P::LongShortFusion, P::SpatialShiftGraphonMoe}) {
    PaperGraphTransformerConfig config = lsttn_config();
    config.profile = profile;
    PaperGraphTransformerForecaster one = forecaster_of(config);
    PaperGraphTransformerForecaster eight = forecaster_of(config);
    ::testing::internal::CaptureStderr();
    tbb::task_arena(1).execute([&] { fit_graph_transformer_plain(one, frame); });
    tbb::task_arena(8).execute([&] { fit_graph_transformer_plain(eight, frame); });
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(one, eight) << int(profile);
  }
}

// The schedule of lsttn_config() over lsttn_frame(), as the fit driver hands it over.
struct LsttnScheduleRun {
  PaperGraphTransformerConfig config = lsttn_config();
  GraphTemporalFrame frame = lsttn_frame();
  CsrAdjacency adjacency = row_normalize_adjacency(frame.adjacency);
  TrainingSchedule schedule;

  LsttnScheduleRun() {
    schedule.config = &config;
    schedule.history = frame.target;
    schedule.targets = frame.target;
    schedule.adjacency = &adjacency;
    schedule.frame = &frame;
    schedule.backend = config.backend;
  }

  // The trained state, the result and the progress lines of one run on `threads` threads.
  std::tuple<TrainableGraphTransformerState, TrainingScheduleResult, std::vector<std::string>> run(
      std::uint64_t budget, int threads) {
    TrainableGraphTransformerState state = init_parameters(4, config.hidden_size, config.attention_heads,
                                                           config.periodicity, config.recent_window, config.lookback,
                                                           2, config.experts, config.graph_order);
    state.periodic_short_lag = 1;
    schedule.frozen_cache_budget = budget;
    ::testing::internal::CaptureStderr();
    const TrainingScheduleResult result =
        testing::in_arena(threads, [&] { return run_training_schedule(state, schedule); });
    // Only the schedule's own lines: the pool may warn on the same stream when fewer cores than
    // threads are at hand.
    std::vector<std::string> lines;
    for (std::string& line : lines_of(::testing::internal::GetCapturedStderr())) {
      if (line.starts_with("LSTTN ")) lines.push_back(std::move(line));
    }
    return {std::move(state), result, std::move(lines)};
  }
};

// Ten origins of six one-row patches, four nodes, hidden 4: the cache holds 960 values. It is
// built at exactly its budget and not one value above; without it every origin's encoding is
// recomputed from the same frozen blocks, so the fit ends in the same bits, on any thread count.
TEST(TrainingSchedule, FrozenCacheBudgetAndTheSameFitWithoutTheCache) {
  EXPECT_EQ(frozen_cache_value_budget, 134217728u);
  LsttnScheduleRun run;
  const std::uint64_t values = 10 * 6 * 4 * 4;
  ASSERT_EQ(frozen_cache_values(10, 6, 4, 4, 4), values);
  const auto [cached, cached_result, cached_lines] = run.run(values, 1);
  ASSERT_EQ(cached_lines.size(), 3u + 1u + 6u);
  EXPECT_EQ(cached_lines[3], "LSTTN caching frozen MST patch representations for 10 supervised windows (0.0 MiB)");
  EXPECT_EQ(cached_result.frozen_patch_cache_bytes, 4 * values);
  EXPECT_EQ(cached_result.supervised_batches_completed, 6u);
  for (const int threads : {1, 8}) {
    const auto [state, result, lines] = run.run(values - 1, threads);
    ASSERT_EQ(lines.size(), cached_lines.size());
    EXPECT_EQ(lines[3], "LSTTN frozen MST cache would require 0.0 GiB; using bounded per-window reconstruction");
    EXPECT_EQ(result.frozen_patch_cache_bytes, 0u);
    EXPECT_EQ(result.supervised_batches_completed, 6u);
    EXPECT_EQ(state, cached) << threads;
    for (std::size_t k = 4; k < lines.size(); ++k) EXPECT_EQ(lines[k], cached_lines[k]) << threads;
    EXPECT_EQ(std::get<0>(run.run(values, threads)), cached) << threads;
  }
  EXPECT_NE(cached.parameters, init_parameters(4, 4, 2, 4, 3, 6, 2, 2, 2).parameters);
}

TEST(FitDriver, RefusalsLeaveTheForecasterAsItWas) {
  struct Case {
    const char* what;
    std::function<void(PaperGraphTransformerConfig&, GraphTemporalFrame&, GraphTransformerFitOptions&)> set;
    std::string message;
  };
  const std::string lag = "invalid graph temporal frame: LSTTN lookback must contain complete patches and exceed its seasonal lag: ";
  const std::string length = "invalid graph temporal frame: target length must exceed lookback plus horizon";
  const std::string normalization = "invalid graph temporal frame: global LSTTN normalization must be finite with positive scale";
  const std::string incompatible =
      "invalid graph temporal frame: local LSTTN state is incompatible with the architecture, backbone, node "
      "registry, cutoff, or shard policy";
  const std::string roles =
      "invalid graph temporal frame: LSTTN covariates require a declared 'time_of_day' role; positional channel 0 is "
      "no longer supported";
  auto short_frame = [](GraphTemporalFrame& f, std::size_t rows) {
    f.target.resize(rows);
    f.timestamps.resize(rows);
  };
  auto covariates = [](GraphTemporalFrame& f, std::vector<std::string> names) {
    f.covariates.emplace(f.target.size(), std::vector<std::vector<double>>(4, std::vector<double>(names.size(), 0.5)));
    f.covariate_roles = std::move(names);
  };
  const Case cases[] = {
      {"lookback at the lag", [](auto& c, auto&, auto&) { c.lookback = 4; },
       lag + "lookback=4, patch_width=1, seasonal_lag_patches=4"},
      {"daily frame, lookback 168",
       [](auto& c, auto& f, auto&) { c.periodicity = 24, c.lookback = 168, f.frequency = "daily"; },
       lag + "lookback=168, patch_width=1, seasonal_lag_patches=168"},
      {"daily frame, lookback 169 passes",
       [](auto& c, auto& f, auto&) { c.periodicity = 24, c.lookback = 169, f.frequency = "daily"; }, length},
      {"Weekly frame, lookback 25 passes",
       [](auto& c, auto& f, auto&) { c.periodicity = 24, c.lookback = 25, f.frequency = "Weekly"; }, length},
      {"incomplete patches", [](auto& c, auto&, auto&) { c.periodicity = 96, c.lookback = 102; },
       lag + "lookback=102, patch_width=4, seasonal_lag_patches=24"},
      {"whole patches pass", [](auto& c, auto&, auto&) { c.periodicity = 96, c.lookback = 100; }, length},
      {"T = L + H", [&](auto&, auto& f, auto&) { short_frame(f, 8); }, length},
      {"phase without identity", [](auto&, auto&, auto& o) { o.phase = LsttnTrainingPhase::Supervised; },
       "invalid graph temporal frame: shared LSTTN shard training requires an explicit backbone/shard identity"},
      {"covariates without roles", [&](auto&, auto& f, auto&) { covariates(f, {"hour"}); }, roles},
      {"roles spelled with capitals", [&](auto&, auto& f, auto&) { covariates(f, {"Time_Of_Day"}); }, roles},
      {"zero scale", [](auto&, auto&, auto& o) { o.normalization_override = std::pair(0.0, 0.0); }, normalization},
      {"infinite mean",
       [](auto&, auto&, auto& o) { o.normalization_override = std::pair(std::numeric_limits<double>::infinity(), 1.0); },
       normalization},
      {"shared state scale 0", [](auto&, auto&, auto& o) { o.shared_state.emplace().target_scale = 0.0; }, normalization},
      {"warm state of five nodes",
       [](auto& c, auto&, auto& o) { o.warm_state = testing::gt_state(5, c, 2); }, incompatible},
      {"warm state of another horizon",
       [](auto& c, auto&, auto& o) { o.warm_state = testing::gt_state(4, c, 3); }, incompatible},
      {"warm state of another run",
       [](auto& c, auto&, auto& o) {
         o.warm_state = testing::gt_state(4, c, 2);
         o.warm_state->architecture_fingerprint = 1;
       },
       incompatible},
      {"warm state with a short vector",
       [](auto& c, auto&, auto& o) {
         o.warm_state = testing::gt_state(4, c, 2);
         o.warm_state->second_moment.pop_back();
       },
       incompatible},
  };
  for (const Case& c : cases) {
    PaperGraphTransformerConfig config = lsttn_config();
    GraphTemporalFrame frame = lsttn_frame();
    GraphTransformerFitOptions options;
    c.set(config, frame, options);
    PaperGraphTransformerForecaster model = forecaster_of(config);
    const PaperGraphTransformerForecaster before = model;
    EXPECT_EQ(refusal([&] { fit_paper_graph_transformer(model, frame, std::move(options)); }), c.message) << c.what;
    EXPECT_EQ(model, before) << c.what;
  }
}

TEST(FitDriver, NormalisationExamples) {
  PaperGraphTransformerConfig config = testing::small_gt_config();
  config.lookback = 3;
  config.epochs = 1;
  struct Case {
    const char* what;
    std::function<void(GraphTemporalFrame&, GraphTransformerFitOptions&)> set;
    double mean, scale;
  };
  const Case cases[] = {
      {"all masked", [](auto& f, auto&) { f.target_mask.emplace(f.target.size(), std::vector<bool>(4, false)); }, 0.0, 1.0},
      {"all imputed", [](auto& f, auto&) { f.imputed_mask.emplace(f.target.size(), std::vector<bool>(4, true)); }, 0.0, 1.0},
      {"constant", [](auto& f, auto&) { for (auto& row : f.target) std::fill(row.begin(), row.end(), 7.0); }, 7.0, 1e-6},
      {"override", [](auto&, auto& o) { o.normalization_override = std::pair(2.0, 3.0); }, 2.0, 3.0},
      {"two values", [](auto& f, auto&) {
         for (std::size_t t = 0; t < f.target.size(); ++t) std::fill(f.target[t].begin(), f.target[t].end(), t % 2 ? 3.0 : 1.0);
         f.target_mask.emplace(f.target.size(), std::vector<bool>(4, true));
         f.target_mask->back() = std::vector<bool>(4, false);  // row 11 (a 3.0) is masked: six 1s and five 3s per node
       }, 21.0 / 11.0, std::sqrt(1320.0 / 1331.0)},
  };
  for (const Case& c : cases) {
    GraphTemporalFrame frame = lsttn_frame(12, 2);
    frame.frequency = "H";
    GraphTransformerFitOptions options;
    c.set(frame, options);
    PaperGraphTransformerForecaster model = forecaster_of(config);
    fit_paper_graph_transformer(model, frame, std::move(options));
    EXPECT_DOUBLE_EQ(model.target_mean, c.mean) << c.what;
    EXPECT_DOUBLE_EQ(model.target_scale, c.scale) << c.what;
    EXPECT_EQ(model.trainable_state->normalized_zero, -model.target_mean / model.target_scale) << c.what;
    EXPECT_EQ(model.trainable_state->periodic_short_lag, 0u);
  }
}

// A shard identity of the small run.
LsttnShardIdentity shard_identity() { return {"backbone", "pumps", "kW", "registry-1", "2024-01-01", "policy-1", 1}; }

GraphTransformerFitOptions sharded(LsttnTrainingPhase phase, std::optional<TrainableGraphTransformerState> warm = {},
                                   std::optional<LsttnSharedState> shared = {}) {
  GraphTransformerFitOptions options;
  options.phase = phase;
  options.identity = shard_identity();
  options.warm_state = std::move(warm);
  options.shared_state = std::move(shared);
  return options;
}

TEST(FitDriver, LocalAdaptationLeavesTheSharedSegments) {
  const GraphTemporalFrame frame = lsttn_frame();
  PaperGraphTransformerForecaster model = forecaster_of(lsttn_config());
  ::testing::internal::CaptureStderr();
  fit_paper_graph_transformer(model, frame, sharded(LsttnTrainingPhase::Supervised));
  const TrainableGraphTransformerState first = *model.trainable_state;
  EXPECT_TRUE(first.split_step_counters);
  EXPECT_EQ(first.shared_steps, 6u);
  EXPECT_EQ(first.backbone_fingerprint, compute_backbone_fingerprint(shard_identity()));
  EXPECT_EQ(first.warm_start_policy_fingerprint, compute_warm_start_policy_fingerprint(shard_identity()));
  const LsttnSharedState shared = extract_lsttn_shared_state(first, model.target_mean, model.target_scale);
  fit_paper_graph_transformer(model, frame,
                              sharded(LsttnTrainingPhase::LocalAdaptation, first, shared));
  ::testing::internal::GetCapturedStderr();
  const TrainableGraphTransformerState& adapted = *model.trainable_state;
  EXPECT_TRUE(adapted.freeze_shared);
  EXPECT_EQ(adapted.shared_steps, first.shared_steps);
  EXPECT_GT(adapted.local_steps, first.local_steps);
  EXPECT_EQ(extract_lsttn_shared_state(adapted, model.target_mean, model.target_scale).segments, shared.segments);
  EXPECT_NE(adapted.parameters, first.parameters);
}

}  // namespace
}  // namespace vantrel::geo_st

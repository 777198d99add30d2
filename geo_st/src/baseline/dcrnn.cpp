#include "vantrel/geo_st/dcrnn.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "baseline/checks.hpp"
#include "baseline/dcrnn_cell.hpp"
#include "baseline/dcrnn_readout_sums.hpp"
#include "baseline/normal_equations.hpp"
#include "baseline/numeric.hpp"
#include "baseline/scoring.hpp"
#include "engine_support.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/geo_st/error.hpp"

namespace vantrel::geo_st {

namespace {

constexpr std::uint64_t encoder_seed = 0x9e3779b97f4a7c15ULL;
constexpr std::uint64_t recurrent_seed = 0xbf58476d1ce4e5b9ULL;

// Rollout features kept for one block of origins, in doubles: enough origins per block for the
// pool to share out, few enough to bound the memory of wide graphs.
constexpr std::size_t rollout_block_budget = std::size_t{1} << 22;

void check_config(const DcrnnConfig& config) {
  if (config.diffusion_steps == 0 || config.hidden_size == 0 || config.epochs == 0) {
    throw GeoStError::invalid_frame("diffusion_steps, hidden_size, and epochs must be positive");
  }
  require_positive_learning_rate(config.learning_rate);
  if (!std::isfinite(config.teacher_forcing_start) || !std::isfinite(config.teacher_forcing_end)) {
    throw GeoStError::invalid_frame("teacher_forcing_start and teacher_forcing_end must be finite");
  }
}

// A model read from an artifact is checked before anything indexes into it.
void check_fitted(const DcrnnForecaster& model) {
  const DcrnnConfig& config = model.config;
  check_config(config);
  const std::size_t nodes = model.node_ids.size();
  validate_csr_adjacency(*model.adjacency, nodes);
  validate_csr_adjacency(*model.reverse_adjacency, nodes);
  const std::size_t hidden = config.hidden_size;
  const std::size_t width = saturating_sum(saturating_product(config.diffusion_steps, 2), 2);
  if (model.encoder_weights.size() != hidden) {
    refuse_inconsistent("encoder_weights must hold hidden_size rows of 2 * diffusion_steps + 2 values");
  }
  require_row_width(model.encoder_weights, width,
                    "encoder_weights must hold hidden_size rows of 2 * diffusion_steps + 2 values");
  if (model.recurrent_weights.size() != hidden) {
    refuse_inconsistent("recurrent_weights must hold hidden_size rows of hidden_size values");
  }
  require_row_width(model.recurrent_weights, hidden, "recurrent_weights must hold hidden_size rows of hidden_size values");
  if (model.weights.size() != model.horizon) refuse_inconsistent("weights must hold one readout per forecast step");
  require_row_width(model.weights, saturating_sum(width, hidden),
                    "every readout must hold 2 * diffusion_steps + 2 + hidden_size values");
  if (model.intercepts.size() < model.weights.size()) refuse_inconsistent("intercepts must hold one value per readout");
  require_row_width(model.history, nodes, "history rows must hold one value per node");
}

double teacher_forcing_ratio(const DcrnnConfig& config) {
  const std::uint64_t epochs = config.epochs;
  double sum = 0.0;
  if (epochs == 1) {
    sum = config.teacher_forcing_end;
  } else {
    const double difference = config.teacher_forcing_end - config.teacher_forcing_start;
    const double last = static_cast<double>(epochs - 1);
    for (std::uint64_t e = 0; e < epochs; ++e) {
      sum += static_cast<double>(e) / last * difference + config.teacher_forcing_start;
    }
  }
  const double mean = sum / static_cast<double>(epochs);
  if (std::isnan(mean)) return mean;
  return std::clamp(mean, 0.0, 1.0);
}

// The readout systems of every forecast step, over origins f = 0 .. T - h - 1. Each origin's
// teacher-forced rollout serves all steps: the rollout of step q is the first q steps of the
// rollout of step q + 1. Origins are taken in blocks: their encoder states in order, their
// rollouts in parallel, then each system entry summed over the block's origins in order; the
// encoder reads the next block meanwhile.
std::vector<NormalEquations> readout_systems(const DcrnnCell& cell, const Rows& standardized, std::size_t horizon,
                                             double ratio) {
  const std::size_t nodes = cell.nodes();
  const std::size_t width = cell.feature_width();
  const std::size_t hidden = cell.hidden();
  const std::size_t p = cell.readout_width();
  const std::size_t origins = standardized.size() - horizon;
  checked_product(horizon, checked_product(p, p));
  DcrnnReadoutSums sums(horizon, p);
  const std::size_t stride = sums.stride();
  const std::size_t rows_per_slot = checked_product(nodes, stride);
  const std::size_t per_origin = checked_product(horizon, rows_per_slot);
  const std::size_t block = std::clamp<std::size_t>(rollout_block_budget / per_origin, 1, origins);

  const std::size_t state_size = checked_product(nodes, hidden);
  std::vector<double> state(state_size, 0.0);
  // Two blocks of encoder states: the encoder, a chain over the origins, reads the next block
  // while the pool rolls out the current one.
  std::vector<double> encoded[2] = {sized_vector<double>(checked_product(block, state_size)),
                                    sized_vector<double>(checked_product(block, state_size))};
  // Step q's rows of the block's origins lie together (origin-major), so each group of tiles sums
  // them in one pass, in origin order. The padding columns stay zero.
  std::vector<double> rows = sized_vector<double>(checked_product(block, per_origin));
  std::vector<double> row_features(checked_product(nodes, width));
  DcrnnScratch scratch;
  const double keep = 1.0 - ratio;

  auto encode = [&](std::size_t first, std::vector<double>& states) {
    const std::size_t count = std::min(block, origins - first);
    for (std::size_t i = 0; i < count; ++i) {
      accel::check_interrupt();
      cell.diffusion_features(standardized[first + i], row_features, scratch);
      cell.step(state, row_features, scratch);
      std::copy(state.begin(), state.end(), states.begin() + static_cast<std::ptrdiff_t>(i * state_size));
    }
  };
  auto roll_out = [&](std::size_t first, std::vector<double>& block_states) {
    const std::size_t count = std::min(block, origins - first);
    run_indexed_tasks(count, [&](std::size_t i) {
      const std::size_t f = first + i;
      DcrnnScratch local;
      std::vector<double> x = standardized[f];
      std::span<double> hs = std::span<double>(block_states).subspan(i * state_size, state_size);
      std::vector<double> fx(nodes * width);
      cell.diffusion_features(x, fx, local);
      for (std::size_t q = 0; q < horizon; ++q) {
        if (q > 0) {
          const std::vector<double>& truth = standardized[f + q];
          for (std::size_t n = 0; n < nodes; ++n) x[n] = x[n] * keep + truth[n] * ratio;
          cell.diffusion_features(x, fx, local);
          cell.step(hs, fx, local);
        }
        const std::vector<double>& y = standardized[f + q + 1];
        double* out = rows.data() + (q * block + i) * rows_per_slot;
        for (std::size_t n = 0; n < nodes; ++n) {
          double* row = out + n * stride;
          std::copy_n(fx.begin() + static_cast<std::ptrdiff_t>(n * width), width, row);
          std::copy_n(hs.begin() + static_cast<std::ptrdiff_t>(n * hidden), hidden, row + width);
          row[p] = y[n];
        }
      }
    });
    run_indexed_tasks(horizon * sums.groups(), [&](std::size_t task) {
      const std::size_t q = task / sums.groups();
      const std::size_t group = task % sums.groups();
      sums.accumulate(q, group, std::span<const double>(rows).subspan(q * block * rows_per_slot, count * rows_per_slot),
                      count * nodes);
    });
  };

  encode(0, encoded[0]);
  for (std::size_t first = 0, b = 0; first < origins; first += block, b ^= 1) {
    const std::size_t next = first + block;
    // Task 0 before task 1, as a sequential loop would meet their failures.
    run_indexed_tasks(next < origins ? 2 : 1, [&](std::size_t task) {
      if (task == 0) {
        roll_out(first, encoded[b]);
      } else {
        encode(next, encoded[b ^ 1]);
      }
    });
  }
  std::vector<NormalEquations> systems;
  systems.reserve(horizon);
  for (std::size_t q = 0; q < horizon; ++q) systems.push_back(sums.equations(q));
  return systems;
}

}  // namespace

DcrnnForecaster new_dcrnn_forecaster(DcrnnConfig config) {
  check_config(config);
  DcrnnForecaster model;
  model.config = std::move(config);
  return model;
}

void fit_dcrnn(DcrnnForecaster& model, const GraphTemporalFrame& frame) {
  const DcrnnConfig& config = model.config;
  check_config(config);
  validate_graph_temporal_frame(frame);
  require_finite_target(frame);
  const std::size_t nodes = frame.node_count();
  const std::size_t horizon = frame.horizon;
  const std::size_t steps = config.diffusion_steps;
  const std::size_t hidden = config.hidden_size;
  // A readout system per forecast step, square in the readout width.
  const std::size_t width = saturating_sum(saturating_product(steps, 2), 2);
  const std::size_t p = saturating_sum(width, hidden);
  require_capacity("diffusion_steps " + std::to_string(steps) + " and hidden_size " + std::to_string(hidden) +
                       " over horizon " + std::to_string(horizon),
                   {horizon, p, p}, sizeof(double));

  const TargetStandardization standard = target_standardization(frame.target);
  Rows standardized = standardize_rows(frame.target, standard.mean, standard.scale);
  Rows encoder = uniform_weight_rows(hidden, width, encoder_seed, 1.0 / std::sqrt(static_cast<double>(width)));
  Rows recurrent = uniform_weight_rows(hidden, hidden, recurrent_seed, 1.0 / std::sqrt(static_cast<double>(hidden)));
  CsrAdjacency forward = row_normalize_adjacency(frame.adjacency);
  CsrAdjacency reverse = reverse_normalized_adjacency(forward, nodes);
  const double ratio = teacher_forcing_ratio(config);

  const DcrnnCell cell(forward, reverse, nodes, steps, hidden, encoder, recurrent, config.backend);
  std::vector<NormalEquations> systems = readout_systems(cell, standardized, horizon, ratio);
  Rows readouts(horizon);
  run_indexed_tasks(horizon, [&](std::size_t q) {
    systems[q].finish(config.ridge, 1e-8);
    readouts[q] = std::move(systems[q].solve()[0]);
  });
  require_finite_fit(standard.mean, standard.scale, standardized, readouts);

  DcrnnForecaster fitted;
  fitted.config = config;
  fitted.node_ids = frame.node_ids;
  fitted.frequency = frame.frequency;
  fitted.horizon = horizon;
  fitted.adjacency = std::move(forward);
  fitted.reverse_adjacency = std::move(reverse);
  fitted.weights = std::move(readouts);
  fitted.intercepts.assign(horizon, 0.0);
  fitted.encoder_weights = std::move(encoder);
  fitted.recurrent_weights = std::move(recurrent);
  fitted.history = std::move(standardized);
  fitted.target_mean = standard.mean;
  fitted.target_scale = standard.scale;
  model = std::move(fitted);
}

Rows predict_dcrnn(const DcrnnForecaster& model, std::uint64_t steps) {
  if (steps == 0) throw GeoStError::invalid_frame("prediction horizon must be positive");
  if (model.weights.empty() || !model.adjacency || !model.reverse_adjacency || model.history.empty() ||
      model.node_ids.empty() || model.encoder_weights.empty() || model.recurrent_weights.empty()) {
    throw GeoStError::not_fit();
  }
  check_fitted(model);
  const DcrnnConfig& config = model.config;
  const std::size_t nodes = model.node_ids.size();
  const DcrnnCell cell(*model.adjacency, *model.reverse_adjacency, nodes, config.diffusion_steps, config.hidden_size,
                       model.encoder_weights, model.recurrent_weights, config.backend);
  const std::size_t width = cell.feature_width();
  const std::size_t p = cell.readout_width();

  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  for (const auto& row : model.history) {
    for (const double v : row) {
      if (std::isnan(v)) continue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }

  require_forecast_rows(steps, nodes, "nodes");
  Rows out = sized_vector<std::vector<double>>(steps);
  DcrnnScratch scratch;
  std::vector<double> state(checked_product(nodes, config.hidden_size), 0.0);
  std::vector<double> fx(checked_product(nodes, width));
  for (std::size_t t = 0; t < model.history.size(); ++t) {
    accel::check_interrupt_every(t, 16);
    cell.diffusion_features(model.history[t], fx, scratch);
    cell.step(state, fx, scratch);
  }
  std::vector<double> x = model.history.back();
  cell.diffusion_features(x, fx, scratch);
  std::vector<double> readout(checked_product(nodes, p));
  for (std::uint64_t j = 0; j < steps; ++j) {
    accel::check_interrupt_every(j, 16);
    const std::size_t k = std::min<std::size_t>(j, model.weights.size() - 1);
    cell.readout_rows(fx, state, readout);
    std::vector<double> scores =
        affine_scores(config.backend, readout, nodes, p, model.weights[k], model.intercepts[k]);
    for (double& s : scores) s = std::min(std::max(s, lo), hi);
    cell.diffusion_features(scores, fx, scratch);
    cell.step(state, fx, scratch);
    out[j].resize(nodes);
    for (std::size_t n = 0; n < nodes; ++n) out[j][n] = scores[n] * model.target_scale + model.target_mean;
    x = std::move(scores);
  }
  return out;
}

}  // namespace vantrel::geo_st

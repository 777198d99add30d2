#include "vantrel/geo_st/delay_graph.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <utility>

#include "baseline/accelerated_graph.hpp"
#include "baseline/checks.hpp"
#include "baseline/numeric.hpp"
#include "baseline/scoring.hpp"
#include "engine_support.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/geo_st/error.hpp"
#include "vantrel/json/record.hpp"

namespace vantrel::geo_st {

namespace {

// Signal rows computed at once during a fit, in values.
constexpr std::size_t signal_block_budget = std::size_t{1} << 20;

// The row an edge of delay d reads at time t: max(t + 1 - d, 0), without wrapping.
std::size_t source_row(std::size_t t, std::uint64_t delay) { return delay > t ? 0 : t + 1 - delay; }

// The delayed signal of one graph, prepared once: incoming absolute weights per node and, when
// the accelerator computes it, one 32-bit graph per distinct delay.
class DelaySignal {
 public:
  DelaySignal(std::size_t nodes, const std::vector<GraphEdge>& edges, const std::vector<double>& weights,
              const std::vector<std::uint64_t>& delays, const ComputeBackendSelection& selection)
      : nodes_(nodes), edges_(edges), weights_(weights), delays_(delays), selection_(selection), incoming_(nodes, 0.0) {
    for (std::size_t e = 0; e < edges.size(); ++e) incoming_[edges[e].second] += std::fabs(weights[e]);
    if (!is_cpu_selection(selection) && edges.size() >= 16384) prepare_accelerated();
  }

  void compute(const Rows& rows, std::size_t t, std::span<double> out) const {
    if (!by_delay_.empty()) {
      compute_accelerated(rows, t, out);
      return;
    }
    std::fill(out.begin(), out.end(), 0.0);
    for (std::size_t e = 0; e < edges_.size(); ++e) {
      const auto [i, j] = edges_[e];
      out[j] += weights_[e] * rows[source_row(t, delays_[e])][i];
    }
    for (std::size_t j = 0; j < nodes_; ++j) {
      if (incoming_[j] > 1e-12) out[j] /= incoming_[j];
    }
  }

 private:
  void prepare_accelerated() {
    std::map<std::uint64_t, std::vector<std::size_t>> groups;
    for (std::size_t e = 0; e < edges_.size(); ++e) groups[delays_[e]].push_back(e);
    for (const auto& [delay, members] : groups) {
      // Rows are target nodes listing their sources in edge order.
      CsrAdjacency graph;
      graph.indptr.assign(nodes_ + 1, 0);
      std::vector<std::size_t> kept;
      for (const std::size_t e : members) {
        if (incoming_[edges_[e].second] > 1e-12) kept.push_back(e);
      }
      for (const std::size_t e : kept) ++graph.indptr[edges_[e].second + 1];
      for (std::size_t j = 0; j < nodes_; ++j) graph.indptr[j + 1] += graph.indptr[j];
      graph.indices.resize(kept.size());
      std::vector<float> narrow_weights(kept.size());
      std::vector<std::uint64_t> next(graph.indptr.begin(), graph.indptr.end() - 1);
      for (const std::size_t e : kept) {
        const auto [i, j] = edges_[e];
        const std::size_t slot = next[j]++;
        graph.indices[slot] = i;
        narrow_weights[slot] = static_cast<float>(weights_[e] / incoming_[j]);
      }
      AcceleratedCsr narrow = to_accelerated_csr(graph);
      narrow.weights = std::move(narrow_weights);
      by_delay_.emplace_back(delay, std::move(narrow));
    }
  }

  void compute_accelerated(const Rows& rows, std::size_t t, std::span<double> out) const {
    std::vector<float> total(nodes_, 0.0f);
    std::vector<float> values(nodes_);
    for (const auto& [delay, graph] : by_delay_) {
      const std::vector<double>& row = rows[source_row(t, delay)];
      for (std::size_t n = 0; n < nodes_; ++n) values[n] = static_cast<float>(row[n]);
      const std::vector<float> part = accelerated_diffusion(selection_, graph, 1, values);
      for (std::size_t n = 0; n < nodes_; ++n) total[n] += part[n];
    }
    for (std::size_t n = 0; n < nodes_; ++n) out[n] = total[n];
  }

  std::size_t nodes_;
  const std::vector<GraphEdge>& edges_;
  const std::vector<double>& weights_;
  const std::vector<std::uint64_t>& delays_;
  const ComputeBackendSelection& selection_;
  std::vector<double> incoming_;
  std::vector<std::pair<std::uint64_t, AcceleratedCsr>> by_delay_;
};

void check_config(const DelayAwareGraphConfig& config) {
  if (config.horizon == 0) throw GeoStError::invalid_frame("horizon must be positive");
  if (!std::isfinite(config.ridge) || config.ridge < 0.0) {
    throw GeoStError::invalid_frame("ridge must be finite and non-negative");
  }
  for (const std::uint64_t delay : config.edge_delay_prior) {
    if (delay == 0) throw GeoStError::invalid_frame("edge_delay_prior values must be positive");
  }
}

void check_fitted(const DelayAwareGraphTransformer& model) {
  check_config(model.config);
  const std::size_t nodes = model.node_ids.size();
  if (nodes == 0) refuse_inconsistent("node_ids cannot be empty");
  if (model.coefficients.size() != 3) refuse_inconsistent("coefficients must hold three values");
  if (model.edge_weights.size() != model.edges.size()) refuse_inconsistent("edge_weights must hold one weight per edge");
  for (const auto& [source, target] : model.edges) {
    if (source >= nodes || target >= nodes) refuse_inconsistent("edges must name nodes below the node count");
  }
  if (model.history.empty()) refuse_inconsistent("history cannot be empty");
  require_row_width(model.history, nodes, "history rows must hold one value per node");
}

double round_to_12_places(double value) {
  if (!std::isfinite(value)) return value;
  const double scaled = value * 1e12;
  // Beyond 2^53 / 10^12 the value has no digits to round; its product may not even be finite.
  if (!std::isfinite(scaled)) return value;
  return std::round(scaled) / 1e12;
}

}  // namespace

std::vector<std::uint64_t> edge_delays(const std::vector<std::uint64_t>& prior, std::size_t edge_count) {
  if (prior.empty()) return std::vector<std::uint64_t>(edge_count, 1);
  if (prior.size() != edge_count) throw GeoStError::invalid_frame("edge_delay_prior must match edge count");
  return prior;
}

std::vector<double> delayed_graph_signal(const Rows& rows, const std::vector<GraphEdge>& edges,
                                         const std::vector<double>& weights, const std::vector<std::uint64_t>& delays,
                                         std::size_t t, const ComputeBackendSelection& backend) {
  const std::size_t nodes = rows.empty() ? 0 : rows.front().size();
  const DelaySignal signal(nodes, edges, weights, delays, backend);
  std::vector<double> out(nodes);
  signal.compute(rows, t, out);
  return out;
}

DelayAwareGraphTransformer new_delay_aware_graph_transformer(DelayAwareGraphConfig config) {
  check_config(config);
  DelayAwareGraphTransformer model;
  model.config = std::move(config);
  return model;
}

void fit_delay_aware_graph(DelayAwareGraphTransformer& model, const GraphTemporalFrame& frame) {
  const DelayAwareGraphConfig& config = model.config;
  check_config(config);
  validate_graph_temporal_frame(frame);
  const CsrAdjacency& adjacency = frame.adjacency;
  if (adjacency.indices.empty()) {
    throw GeoStError::invalid_frame("delay-aware graph transformer requires at least one directed edge");
  }
  std::vector<GraphEdge> edges;
  edges.reserve(adjacency.indices.size());
  for (std::size_t row = 0; row + 1 < adjacency.indptr.size(); ++row) {
    for (std::size_t e = adjacency.indptr[row]; e < adjacency.indptr[row + 1]; ++e) {
      edges.emplace_back(row, adjacency.indices[e]);
    }
  }
  const std::vector<std::uint64_t> delays = edge_delays(config.edge_delay_prior, edges.size());
  const std::uint64_t longest = *std::max_element(delays.begin(), delays.end());
  const std::size_t times = frame.target.size();
  if (saturating_sum(longest, config.horizon) >= times) {
    throw GeoStError::invalid_frame("target length must exceed maximum edge delay plus horizon");
  }
  require_finite_target(frame);

  const TargetStandardization standard = target_standardization(frame.target);
  Rows history = standardize_rows(frame.target, standard.mean, standard.scale);
  const std::size_t nodes = frame.node_count();
  const DelaySignal signal(nodes, edges, adjacency.data, delays, config.backend);

  // Signals of a block of times in parallel, then the 3 x 3 system summed over times and nodes in
  // order on this thread.
  double gram[3][3] = {};
  double rhs[3] = {};
  const std::size_t first_time = longest - 1;
  const std::size_t count = times - 1 - first_time;
  const std::size_t block = std::clamp<std::size_t>(signal_block_budget / nodes, 1, count);
  std::vector<double> signals = sized_vector<double>(checked_product(block, nodes));
  for (std::size_t start = 0; start < count; start += block) {
    const std::size_t size = std::min(block, count - start);
    run_indexed_tasks(size, [&](std::size_t b) {
      signal.compute(history, first_time + start + b, std::span<double>(signals).subspan(b * nodes, nodes));
    });
    for (std::size_t b = 0; b < size; ++b) {
      const std::size_t t = first_time + start + b;
      const double* s = signals.data() + b * nodes;
      for (std::size_t n = 0; n < nodes; ++n) {
        const double f[3] = {1.0, history[t][n], s[n]};
        const double y = history[t + 1][n];
        for (int j = 0; j < 3; ++j) {
          for (int k = 0; k < 3; ++k) gram[j][k] += f[j] * f[k];
          rhs[j] += f[j] * y;
        }
      }
    }
  }
  const double penalty = std::max(config.ridge, 1e-12);
  gram[1][1] += penalty;
  gram[2][2] += penalty;
  std::vector<double> coefficients = gauss_jordan_solve(
      {{gram[0][0], gram[0][1], gram[0][2]}, {gram[1][0], gram[1][1], gram[1][2]}, {gram[2][0], gram[2][1], gram[2][2]}},
      {rhs[0], rhs[1], rhs[2]});
  require_finite_fit(standard.mean, standard.scale, history, {coefficients});

  DelayAwareGraphTransformer fitted;
  fitted.config = config;
  fitted.node_ids = frame.node_ids;
  fitted.frequency = frame.frequency;
  fitted.edges = std::move(edges);
  fitted.edge_weights = adjacency.data;
  fitted.coefficients = std::move(coefficients);
  fitted.history = std::move(history);
  fitted.target_mean = standard.mean;
  fitted.target_scale = standard.scale;
  model = std::move(fitted);
}

Rows predict_delay_aware_graph(const DelayAwareGraphTransformer& model, std::uint64_t steps) {
  if (steps == 0) throw GeoStError::invalid_frame("prediction horizon must be positive");
  if (model.coefficients.empty()) throw GeoStError::not_fit();
  check_fitted(model);
  const std::vector<std::uint64_t> delays = edge_delays(model.config.edge_delay_prior, model.edges.size());
  const std::size_t nodes = model.node_ids.size();
  // The forecast rows, and the same rows again after the history they are read back from.
  require_forecast_rows(steps, nodes, "nodes", 2);
  const DelaySignal signal(nodes, model.edges, model.edge_weights, delays, model.config.backend);
  Rows working = model.history;
  working.reserve(checked_sum(working.size(), steps));
  Rows out = sized_vector<std::vector<double>>(steps);
  std::vector<double> s(nodes);
  std::vector<double> rows(checked_product(nodes, 2));
  const std::vector<double> slopes = {model.coefficients[1], model.coefficients[2]};
  for (std::uint64_t step = 0; step < steps; ++step) {
    accel::check_interrupt_every(step, 16);
    const std::size_t t = working.size() - 1;
    signal.compute(working, t, s);
    for (std::size_t n = 0; n < nodes; ++n) {
      rows[2 * n] = working[t][n];
      rows[2 * n + 1] = s[n];
    }
    std::vector<double> scores = affine_scores(model.config.backend, rows, nodes, 2, slopes, model.coefficients[0]);
    out[step].resize(nodes);
    for (std::size_t n = 0; n < nodes; ++n) {
      out[step][n] = round_to_12_places(scores[n] * model.target_scale + model.target_mean);
    }
    working.push_back(std::move(scores));
  }
  return out;
}

double score_delay_aware_graph(const DelayAwareGraphTransformer& model, const Rows& actual) {
  if (actual.empty()) throw GeoStError::invalid_frame("actual must contain at least one row");
  const Rows forecast = predict_delay_aware_graph(model, actual.size());
  const SquaredError error = squared_error(forecast, actual, "prediction and actual row widths must match");
  return std::sqrt(error.sum / static_cast<double>(error.count));
}

EdgeDelaySensitivity compute_edge_delay_sensitivity(const DelayAwareGraphTransformer& model) {
  EdgeDelaySensitivity report;
  try {
    std::map<std::uint64_t, std::uint64_t> counts;
    for (const std::uint64_t delay : edge_delays(model.config.edge_delay_prior, model.edges.size())) ++counts[delay];
    report.delay_counts.assign(counts.begin(), counts.end());
  } catch (const GeoStError&) {
  }
  report.graph_signal_coefficient = model.coefficients.size() >= 3 ? model.coefficients[2] : 0.0;
  return report;
}

std::string delay_aware_backend_name(const DelayAwareGraphTransformer& model) { return model.config.backend.selected; }

namespace js = vantrel::json;

static const auto& json_description(js::type_tag<EdgeDelaySensitivity>) {
  static const auto d = js::record<EdgeDelaySensitivity>(
      "EdgeDelaySensitivity", js::required("graph_signal_coefficient", &EdgeDelaySensitivity::graph_signal_coefficient),
      js::required("delay_counts", &EdgeDelaySensitivity::delay_counts));
  return d;
}

std::string edge_delay_sensitivity_json(const EdgeDelaySensitivity& report) { return js::to_string(report); }

}  // namespace vantrel::geo_st

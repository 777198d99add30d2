#include <algorithm>
#include <cmath>

#include "engine_support.hpp"
#include "vantrel/geo_st/dcrnn.hpp"
#include "vantrel/geo_st/error.hpp"
#include "vantrel/json/record.hpp"

namespace vantrel::geo_st {

namespace {

// Hop-distance rows computed at once, in entries: the distance table is never held whole.
constexpr std::size_t distance_block_budget = std::size_t{1} << 20;

template <class T>
std::vector<T> prefix(const std::vector<T>& values, std::size_t count) {
  return std::vector<T>(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count));
}

template <class T>
std::optional<std::vector<T>> prefix(const std::optional<std::vector<T>>& values, std::size_t count) {
  if (!values) return std::nullopt;
  return prefix(*values, std::min(count, values->size()));
}

// Every per-time array is cut to the training rows, so a frame with covariates, masks or weights
// gives a training frame that passes validation like the frame itself.
GraphTemporalFrame training_prefix(const GraphTemporalFrame& frame, std::size_t rows) {
  GraphTemporalFrame out;
  out.node_ids = frame.node_ids;
  out.timestamps = prefix(frame.timestamps, rows);
  out.target = prefix(frame.target, rows);
  out.adjacency = frame.adjacency;
  out.horizon = frame.horizon;
  out.frequency = frame.frequency;
  out.covariates = prefix(frame.covariates, rows);
  out.owner_mask = frame.owner_mask;
  out.target_mask = prefix(frame.target_mask, rows);
  out.imputed_mask = prefix(frame.imputed_mask, rows);
  out.target_weights = prefix(frame.target_weights, rows);
  out.covariate_roles = frame.covariate_roles;
  return out;
}

struct ErrorSums {
  double absolute = 0.0;
  double squared = 0.0;
  double actual = 0.0;

  void add(double forecast, double truth) {
    const double d = forecast - truth;
    absolute += std::fabs(d);
    squared += d * d;
    actual += std::fabs(truth);
  }
  // Zero when every actual value is zero; a NaN actual (a masked cell) leaves the ratio unknown, as
  // it leaves the mean errors, rather than reading as a perfect score.
  double wape() const {
    if (std::isnan(actual)) return actual;
    return actual > 0.0 ? absolute / actual : 0.0;
  }
};

bool has(const std::vector<std::vector<double>>& rows, std::size_t row, std::size_t column) {
  return row < rows.size() && column < rows[row].size();
}

}  // namespace

DcrnnBacktestReport backtest_dcrnn(const DcrnnForecaster& model, const GraphTemporalFrame& frame,
                                   std::uint64_t train_size) {
  const std::size_t horizon = frame.horizon;
  if (train_size == 0 || saturating_sum(train_size, horizon) > frame.target.size()) {
    throw GeoStError::invalid_frame("train_size must leave a full forecast horizon");
  }
  DcrnnForecaster fresh = new_dcrnn_forecaster(model.config);
  fit_dcrnn(fresh, training_prefix(frame, train_size));
  const std::vector<std::vector<double>> forecast = predict_dcrnn(fresh, horizon);
  const std::vector<std::vector<double>> actual(
      frame.target.begin() + static_cast<std::ptrdiff_t>(train_size),
      frame.target.begin() + static_cast<std::ptrdiff_t>(train_size + horizon));
  return dcrnn_backtest_report(forecast, actual, frame.node_ids, frame.adjacency);
}

DcrnnBacktestReport dcrnn_backtest_report(const std::vector<std::vector<double>>& forecast,
                                          const std::vector<std::vector<double>>& actual,
                                          const std::vector<std::string>& node_ids, const CsrAdjacency& graph) {
  DcrnnBacktestReport report;
  const std::size_t steps = std::min(forecast.size(), actual.size());
  const std::size_t nodes = node_ids.size();

  for (std::size_t i = 0; i < steps; ++i) {
    ErrorSums sums;
    const std::size_t width = std::min(forecast[i].size(), actual[i].size());
    for (std::size_t k = 0; k < width; ++k) sums.add(forecast[i][k], actual[i][k]);
    const double c = forecast[i].empty() ? 1.0 : static_cast<double>(forecast[i].size());
    report.by_horizon.push_back({i + 1, sums.absolute / c, std::sqrt(sums.squared / c), sums.wape()});
  }

  // |F[j][i] - A[j][i]| by node, then step: the terms every distance row adds.
  std::vector<double> residuals(checked_product(nodes, steps), 0.0);
  std::vector<bool> present(nodes * steps, false);
  for (std::size_t n = 0; n < nodes; ++n) {
    ErrorSums sums;
    for (std::size_t j = 0; j < steps; ++j) {
      if (!has(forecast, j, n) || !has(actual, j, n)) continue;
      sums.add(forecast[j][n], actual[j][n]);
      residuals[n * steps + j] = std::fabs(forecast[j][n] - actual[j][n]);
      present[n * steps + j] = true;
    }
    const double c = steps == 0 ? 1.0 : static_cast<double>(steps);
    report.by_node.push_back({node_ids[n], sums.absolute / c, std::sqrt(sums.squared / c), sums.wape()});
  }

  // One breadth-first search per source (searches of a block run in parallel), each row added in
  // the order source, node, step.
  if (graph.node_count() == nodes && nodes > 0) {
    std::vector<double> sum(nodes, 0.0);
    std::vector<std::uint64_t> count(nodes, 0);
    const std::size_t block = std::clamp<std::size_t>(distance_block_budget / nodes, 1, nodes);
    std::vector<std::uint64_t> rows(checked_product(block, nodes));
    for (std::size_t first = 0; first < nodes; first += block) {
      const std::size_t sources = std::min(block, nodes - first);
      run_indexed_tasks(sources, [&](std::size_t b) {
        std::vector<std::uint64_t> queue;
        queue.reserve(nodes);
        hop_distances_from(graph, first + b, std::span<std::uint64_t>(rows).subspan(b * nodes, nodes), queue);
      });
      for (std::size_t b = 0; b < sources; ++b) {
        const std::uint64_t* distance = rows.data() + b * nodes;
        for (std::size_t i = 0; i < nodes; ++i) {
          const std::uint64_t d = distance[i];
          if (d >= nodes) continue;
          for (std::size_t j = 0; j < steps; ++j) {
            if (!present[i * steps + j]) continue;
            sum[d] += residuals[i * steps + j];
            count[d] += 1;
          }
        }
      }
    }
    for (std::size_t d = 0; d < nodes; ++d) {
      if (count[d] == 0) continue;
      report.graph_distance_residuals.push_back({d, sum[d] / static_cast<double>(count[d]), count[d]});
    }
  }
  return report;
}

namespace js = vantrel::json;

static const auto& json_description(js::type_tag<HorizonErrorRow>) {
  static const auto d = js::record<HorizonErrorRow>(
      "HorizonErrorRow", js::required("horizon", &HorizonErrorRow::horizon), js::required("mae", &HorizonErrorRow::mae),
      js::required("rmse", &HorizonErrorRow::rmse), js::required("wape", &HorizonErrorRow::wape));
  return d;
}

static const auto& json_description(js::type_tag<NodeErrorRow>) {
  static const auto d = js::record<NodeErrorRow>(
      "NodeErrorRow", js::required("node_id", &NodeErrorRow::node_id), js::required("mae", &NodeErrorRow::mae),
      js::required("rmse", &NodeErrorRow::rmse), js::required("wape", &NodeErrorRow::wape));
  return d;
}

static const auto& json_description(js::type_tag<DistanceResidualRow>) {
  static const auto d = js::record<DistanceResidualRow>(
      "DistanceResidualRow", js::required("distance", &DistanceResidualRow::distance),
      js::required("mean_abs_residual", &DistanceResidualRow::mean_abs_residual),
      js::required("count", &DistanceResidualRow::count));
  return d;
}

static const auto& json_description(js::type_tag<DcrnnBacktestReport>) {
  static const auto d = js::record<DcrnnBacktestReport>(
      "DcrnnBacktestReport", js::required("by_horizon", &DcrnnBacktestReport::by_horizon),
      js::required("by_node", &DcrnnBacktestReport::by_node),
      js::required("graph_distance_residuals", &DcrnnBacktestReport::graph_distance_residuals));
  return d;
}

std::string dcrnn_backtest_report_json(const DcrnnBacktestReport& report) { return js::to_string(report); }

}  // namespace vantrel::geo_st

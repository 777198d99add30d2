#include "baseline/checks.hpp"

#include <cmath>

#include "vantrel/geo_st/error.hpp"

namespace vantrel::geo_st {

void require_finite_target(const GraphTemporalFrame& frame) {
  for (const auto& row : frame.target) {
    if (!all_finite(row)) throw GeoStError::invalid_frame("target values must be finite for this model");
  }
}

bool all_finite(std::span<const double> values) {
  for (const double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

bool all_finite(const std::vector<std::vector<double>>& rows) {
  for (const auto& row : rows) {
    if (!all_finite(row)) return false;
  }
  return true;
}

void require_finite_fit(double mean, double scale, const std::vector<std::vector<double>>& history,
                        const std::vector<std::vector<double>>& readouts) {
  if (!std::isfinite(mean) || !std::isfinite(scale) || !all_finite(history) || !all_finite(readouts)) {
    throw GeoStError::invalid_frame("fit produced non-finite values");
  }
}

void refuse_inconsistent(const std::string& detail) {
  throw GeoStError::invalid_frame("stored model is inconsistent: " + detail);
}

void require_row_width(const std::vector<std::vector<double>>& rows, std::size_t width, const std::string& detail) {
  for (const auto& row : rows) {
    if (row.size() != width) refuse_inconsistent(detail);
  }
}

void require_positive_learning_rate(double learning_rate) {
  if (!(std::isfinite(learning_rate) && learning_rate > 0.0)) {
    throw GeoStError::invalid_frame("learning_rate must be positive");
  }
}

void check_stored_window_model(const StoredWindowModel& model) {
  const std::size_t nodes = model.node_ids.size();
  if (nodes == 0) refuse_inconsistent("node_ids cannot be empty");
  validate_csr_adjacency(model.adjacency, nodes);
  if (model.weights.size() != model.horizon) refuse_inconsistent("weights must hold one readout per forecast step");
  require_row_width(model.weights, model.width, model.width_text);
  if (model.intercepts.size() < model.weights.size()) refuse_inconsistent("intercepts must hold one value per readout");
  if (model.history.size() < model.lookback) refuse_inconsistent("history must hold at least lookback rows");
  require_row_width(model.history, nodes, "history rows must hold one value per node");
}

}  // namespace vantrel::geo_st

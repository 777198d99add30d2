#pragma once

// Checks the baselines share: targets they can fit, results they may store, and stored models
// read back from artifacts (which are not checked on reading) before anything indexes into them.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "vantrel/geo_st/frame.hpp"

namespace vantrel::geo_st {

// The baselines take every target value, active or not: a non-finite one is refused
// ("target values must be finite for this model").
void require_finite_target(const GraphTemporalFrame& frame);

bool all_finite(std::span<const double> values);
bool all_finite(const std::vector<std::vector<double>>& rows);

// "fit produced non-finite values" unless the standardisation, the history and every readout
// are finite.
void require_finite_fit(double mean, double scale, const std::vector<std::vector<double>>& history,
                        const std::vector<std::vector<double>>& readouts);

// InvalidFrame "stored model is inconsistent: {detail}".
[[noreturn]] void refuse_inconsistent(const std::string& detail);

// Every row holds exactly `width` values, else refuse_inconsistent(detail).
void require_row_width(const std::vector<std::vector<double>>& rows, std::size_t width, const std::string& detail);

// InvalidFrame "learning_rate must be positive" unless the rate is finite and above zero.
void require_positive_learning_rate(double learning_rate);

// What the two windowed baselines need of a stored model before a forecast: nodes and their graph
// (CSR rules), one readout of `width` values per forecast step (`width_text` names the rule), an
// intercept per readout and at least `lookback` history rows of one value per node.
struct StoredWindowModel {
  const std::vector<std::string>& node_ids;
  const CsrAdjacency& adjacency;
  std::uint64_t horizon;
  const std::vector<std::vector<double>>& weights;
  std::size_t width;
  const char* width_text;
  const std::vector<double>& intercepts;
  const std::vector<std::vector<double>>& history;
  std::size_t lookback;
};
void check_stored_window_model(const StoredWindowModel& model);

}  // namespace vantrel::geo_st

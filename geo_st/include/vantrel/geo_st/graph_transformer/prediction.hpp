#pragma once

// Forecasts of a fitted graph transformer: chained forward passes turned back into target values,
// owned-node forecasts, scores against actual rows and one-step historical fits.

#include <cstdint>
#include <utility>
#include <vector>

#include "vantrel/geo_st/graph_transformer/config.hpp"

namespace vantrel::geo_st {

using ForecastRows = std::vector<std::vector<double>>;

// Exactly `horizon` rows of one value per node, in target units.
ForecastRows predict_paper_graph_transformer(const PaperGraphTransformerForecaster& model, std::uint64_t horizon);

// The forecast itself (the point forecast of the model).
ForecastRows predict_median_forecast(const PaperGraphTransformerForecaster& model, std::uint64_t horizon);

// The forecast with every row cut down to the nodes the owner mask marks.
ForecastRows predict_owned_nodes(const PaperGraphTransformerForecaster& model, std::uint64_t horizon);

// Root mean squared error of the forecast of as many steps as `actual` has rows.
double score_paper_graph_transformer(const PaperGraphTransformerForecaster& model, const ForecastRows& actual);

// (first fitted step = lookback, one-step-ahead fits of every later history step).
std::pair<std::uint64_t, ForecastRows> compute_historical_fits(const PaperGraphTransformerForecaster& model);

// The next phase of a time-of-day covariate: (phase + step) reduced into [0, 1) by the remainder
// of division by 1 taken with the dividend's sign, plus 1 when negative.
double advance_time_of_day_phase(double phase, double step);

// The checks a fitted model passes before any forward pass or graph walk (after the caller's
// horizon and fitted-state checks): a compact state without its shared segments, the
// construction rules, the artifact checks, the graph's CSR rules for the state's nodes, at least
// `lookback` history rows, a horizon and the state's experts and graph order of at least 1, and
// for the long-short fusion profile a lookback of at least one whole patch.
void check_graph_transformer_for_use(const PaperGraphTransformerForecaster& model);

}  // namespace vantrel::geo_st

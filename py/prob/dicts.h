// Results of the rank and portfolio functions that Python receives as dicts of floats, keys in
// byte order, counts converted to floats.
#pragma once

#include <vantrel/core/metrics/rank_portfolio.hpp>

#include "frame/frame.h"

namespace vantrel::py::prob {

Ref hit_rates_dict(const core::RankHitRates& rates);
Ref portfolio_summary_dict(const core::PortfolioSummary& summary);

}  // namespace vantrel::py::prob

#pragma once

#include <optional>
#include <string>

#include "vantrel/geo_st/market/forecaster.hpp"

namespace vantrel::geo_st::market {

// What keeps a model from having the shapes a fit writes (per-lane lists of one entry per lane,
// 7 weekly rows, histories of one row per timestamp, heads of one width with one quantile list per
// level), or from being a model without lanes that holds none of them; nothing when it has them.
// Origin ids, destination ids and coordinates may be shorter than the lane list.
std::optional<std::string> model_shape_problem(const MarketStructureForecaster& model);

// For the engines: a model that breaks its shapes is an internal fault (std::logic_error); the
// document reader refuses such models, and fits write none.
void require_model_shapes(const MarketStructureForecaster& model);

}  // namespace vantrel::geo_st::market

#pragma once

// JSON descriptions of the piecewise linear seasonal configuration and its parts, for the records
// of this folder that embed them.

#include "vantrel/forecasting/local/configuration.hpp"
#include "vantrel/json/codec.hpp"

namespace vantrel::forecasting {

#define VANTREL_PIECEWISE_JSON_TYPE(Name, T)                  \
  struct Name {                                               \
    void read(json::Reader& r, T& out) const;                 \
    void read_value(const json::Value& v, T& out) const;      \
    void write(json::Writer& w, const T& v) const;            \
  };                                                          \
  const Name& json_description(json::type_tag<T>);

VANTREL_PIECEWISE_JSON_TYPE(PiecewiseLinearGrowthJson, PiecewiseLinearGrowth)
VANTREL_PIECEWISE_JSON_TYPE(PiecewiseLinearComponentModeJson, PiecewiseLinearComponentMode)
VANTREL_PIECEWISE_JSON_TYPE(PiecewiseLinearFitLossJson, PiecewiseLinearFitLoss)
VANTREL_PIECEWISE_JSON_TYPE(PiecewiseLinearRegressorStandardizationJson, PiecewiseLinearRegressorStandardization)
VANTREL_PIECEWISE_JSON_TYPE(PiecewiseLinearTrendUncertaintyPolicyJson, PiecewiseLinearTrendUncertaintyPolicy)
VANTREL_PIECEWISE_JSON_TYPE(PiecewiseLinearEventJson, PiecewiseLinearEvent)
VANTREL_PIECEWISE_JSON_TYPE(PiecewiseLinearSeasonalityJson, PiecewiseLinearSeasonality)
VANTREL_PIECEWISE_JSON_TYPE(PiecewiseLinearSeasonalConfigJson, PiecewiseLinearSeasonalConfig)

#undef VANTREL_PIECEWISE_JSON_TYPE

}  // namespace vantrel::forecasting

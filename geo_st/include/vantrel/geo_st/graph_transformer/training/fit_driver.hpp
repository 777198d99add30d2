#pragma once

// The one fit behind every way of fitting a graph transformer: plain, checkpointed and shard
// rounds. It validates and normalises the frame, identifies the run, chooses the starting state
// (a resumable checkpoint, a warm state or a fresh one), applies a shared state, trains and stores
// what prediction needs. A failed fit leaves the forecaster as it was.

#include <optional>
#include <string>
#include <utility>

#include "vantrel/geo_st/frame.hpp"
#include "vantrel/geo_st/graph_transformer/config.hpp"
#include "vantrel/geo_st/graph_transformer/training_records.hpp"

namespace vantrel::geo_st {

struct GraphTransformerFitOptions {
  std::optional<std::string> checkpoint_path;
  std::optional<TrainableGraphTransformerState> warm_state;
  std::optional<LsttnSharedState> shared_state;
  LsttnTrainingPhase phase = LsttnTrainingPhase::Both;
  std::optional<std::pair<double, double>> normalization_override;  // (mean, scale)
  std::optional<LsttnShardIdentity> identity;
};

// The driver's own refusals are InvalidFrame; the called steps' errors pass through.
void fit_paper_graph_transformer(PaperGraphTransformerForecaster& forecaster, const GraphTemporalFrame& frame,
                                 GraphTransformerFitOptions options);

void fit_graph_transformer_plain(PaperGraphTransformerForecaster& forecaster, const GraphTemporalFrame& frame);

}  // namespace vantrel::geo_st

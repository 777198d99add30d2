#pragma once

// The shared part of a sharded graph transformer: five parameter segments (with their Adam
// moments) trained by every shard and averaged between rounds; the rest stays with one shard.

#include "vantrel/geo_st/graph_transformer/state.hpp"
#include "vantrel/geo_st/graph_transformer/training_records.hpp"

namespace vantrel::geo_st {

// The state's five shared segments, its shape and fingerprints, `shared_steps` as "steps" and the
// given normalisation. The state's vectors have its layout's length.
LsttnSharedState extract_lsttn_shared_state(const TrainableGraphTransformerState& state, double target_mean,
                                            double target_scale);

// Copies the record's segments into the state, checking each before it is copied (a later failure
// leaves earlier segments copied: callers discard the state); then `shared_steps` is the record's
// steps and `steps` the largest counter. InvalidFrame "shared LSTTN state is incompatible with the
// shard architecture", "shared LSTTN state has an invalid segment count" or "shared LSTTN segment
// {name} is incompatible".
void apply_lsttn_shared_state(TrainableGraphTransformerState& state, const LsttnSharedState& shared);

// Keeps only the local ranges of the three vectors and records them in local_parameter_ranges.
void compact_to_local_parameters(TrainableGraphTransformerState& state);

}  // namespace vantrel::geo_st

#pragma once

// Consistency of a stored graph transformer with the parameter layout of this build, and the
// expansion of a compact shard-local state back to full size.

#include "vantrel/geo_st/graph_transformer/config.hpp"

namespace vantrel::geo_st {

// Before every write and after every read. InvalidFrame with "artifact contains LSTTN covariates
// without a declared time_of_day role; ..." or "paper graph-transformer artifact is incompatible
// with the current native architecture; ...".
void check_artifact_compatibility(const PaperGraphTransformerForecaster& model);

// The part of that check that needs no parameter vector: the state's shape fields against the
// configuration, the node list and the history, refused with the same texts. A read runs it before a
// compact state is widened to the size those fields imply.
void check_state_shapes(const PaperGraphTransformerForecaster& model);

// A state holding local_parameter_ranges becomes full-size, zeros in the positions no range
// covers (later ranges win where ranges overlap); InvalidFrame "compact shard-local LSTTN state is
// incompatible" when the vectors or ranges do not fit its layout. Returns whether the state was
// compact. Its full size is refused first when memory could not hold it (require_parameter_capacity).
bool expand_compact_local_state(TrainableGraphTransformerState& state);

// InvalidFrame "shard-local LSTTN state has no shared segments; load it with load_shard or
// load_shard_pair" while the model's shared segments are missing.
void require_shared_segments(const PaperGraphTransformerForecaster& model);

}  // namespace vantrel::geo_st

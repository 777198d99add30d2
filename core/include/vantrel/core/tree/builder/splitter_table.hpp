#pragma once
// The splitter kinds and the search each one runs, in one table the tree driver dispatches through.

#include <optional>

#include "vantrel/core/config/training_config.hpp"
#include "vantrel/core/profile.hpp"
#include "vantrel/core/tree/builder/split_search.hpp"

namespace vantrel::core {

struct SplitterEntry {
  SplitterTag tag;
  // The profile stage the whole search is timed under; nothing when the search times its own parts.
  std::optional<FitProfileStage> stage;
  // Adds the kind's candidates for the node to state.best.
  void (*search)(SplitSearchState& state, const SplitterKind& kind);
};

// The entry of a splitter kind.
const SplitterEntry& splitter_entry(SplitterTag tag);

// Runs the kind's search under its profile stage.
void run_splitter(SplitSearchState& state, const SplitterKind& kind);

}  // namespace vantrel::core

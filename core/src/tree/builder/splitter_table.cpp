#include "vantrel/core/tree/builder/splitter_table.hpp"

#include <array>
#include <stdexcept>

#include "vantrel/core/tree/builder/axis_candidates.hpp"
#include "vantrel/core/tree/builder/periodic_sparse_candidates.hpp"
#include "vantrel/core/tree/builder/spatial_candidates.hpp"

namespace vantrel::core {

namespace {

// One row per SplitterTag, in the tag's order. The histogram search times its own stages.
const std::array<SplitterEntry, 7> kSplitters{{
    {SplitterTag::Auto, FitProfileStage::Axis, [](SplitSearchState& s, const SplitterKind&) { axis_split_search(s); }},
    {SplitterTag::Axis, FitProfileStage::Axis, [](SplitSearchState& s, const SplitterKind&) { axis_split_search(s); }},
    {SplitterTag::AxisHistogram, std::nullopt,
     [](SplitSearchState& s, const SplitterKind& k) { histogram_split_search(s, k.bins); }},
    {SplitterTag::Diagonal2D, FitProfileStage::Diagonal,
     [](SplitSearchState& s, const SplitterKind&) { spatial_diagonal_candidates(s); }},
    {SplitterTag::Gaussian2D, FitProfileStage::Gaussian,
     [](SplitSearchState& s, const SplitterKind&) { spatial_gaussian_candidates(s); }},
    {SplitterTag::Periodic, FitProfileStage::Periodic,
     [](SplitSearchState& s, const SplitterKind& k) { periodic_split_candidates(s, k.period); }},
    {SplitterTag::SparseSet, FitProfileStage::SparseSet,
     [](SplitSearchState& s, const SplitterKind&) { sparse_set_split_candidates(s); }},
}};

}  // namespace

const SplitterEntry& splitter_entry(SplitterTag tag) {
  for (const SplitterEntry& e : kSplitters) {
    if (e.tag == tag) return e;
  }
  throw std::logic_error("splitter kind without a search");
}

void run_splitter(SplitSearchState& state, const SplitterKind& kind) {
  const SplitterEntry& entry = splitter_entry(kind.tag);
  if (entry.stage) {
    StageTimer timer(state.in.profile, *entry.stage);
    entry.search(state, kind);
  } else {
    entry.search(state, kind);
  }
}

}  // namespace vantrel::core

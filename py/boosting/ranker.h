// VantrelRanker: its native record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <vantrel/core/artifacts/records.hpp>

#include "boosting/graph_options.h"
#include "boosting/tree_options.h"

namespace vantrel::py::boosting {

struct RankerState {
  TreeOptionState tree;
  // The objective as the engine takes it, parsed from `objective_name`.
  core::RankingObjective objective = core::RankingObjective::LambdaRank;
  std::string objective_name = "lambdarank";
  std::optional<std::uint64_t> n_threads;
  GraphOptions graph;
  std::string backend = "cpu";
  std::optional<core::RankerModel> model;
};

}  // namespace vantrel::py::boosting

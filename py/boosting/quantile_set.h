// QuantileRegressorSet: its native record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <vantrel/core/artifacts/records.hpp>

#include "boosting/tree_options.h"

namespace vantrel::py::boosting {

struct QuantileSetState {
  std::vector<double> quantiles;
  TreeOptionState tree;
  std::optional<std::uint64_t> n_threads;
  std::vector<std::int8_t> monotonic_constraints;
  std::string backend = "cpu";
  std::optional<core::QuantileRegressorSet> fitted;
};

}  // namespace vantrel::py::boosting

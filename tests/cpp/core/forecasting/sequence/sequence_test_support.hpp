#pragma once

// Rows shared by the sequence tests.

#include <optional>
#include <string>
#include <utility>

#include "vantrel/forecasting/sequence/records.hpp"

namespace vantrel::forecasting::testing {

inline SequenceRow row_at(std::string id, double position, std::optional<double> target) {
  SequenceRow row;
  row.row_id = std::move(id);
  row.position = position;
  row.target = target;
  return row;
}

}  // namespace vantrel::forecasting::testing

// The compact JSON texts the estimators' properties return.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <vantrel/core/artifacts/artifacts.hpp>

#include "boosting/engine_errors.h"

namespace vantrel::py::boosting {

template <class Record>
std::optional<std::string> optional_json(const std::optional<Record>& record,
                                         std::string (*write)(const Record&)) {
  if (!record) return std::nullopt;
  return engine_call([&] { return write(*record); });
}

inline std::string history_json(const std::vector<core::TrainingMetric>* history) {
  if (history == nullptr) return "[]";
  return engine_call([&] { return core::training_history_json(*history); });
}

}  // namespace vantrel::py::boosting

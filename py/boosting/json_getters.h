// The compact JSON texts the estimators' properties return.
#pragma once

#include <cstdint>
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

// Properties every estimator state with a fitted `model` (regressor, classifier, ranker) shares. Each
// instantiation is its own function, so one template serves every class's getter.
template <class State>
std::string selected_backend_of(const State& s) {
  if (s.model && s.model->training_config && s.model->training_config->backend) {
    return s.model->training_config->backend->selected;
  }
  return s.backend;
}

template <class State>
std::uint64_t feature_count_of(const State& s) {
  return s.model ? s.model->feature_count : 0;
}

template <class State>
std::optional<std::string> feature_schema_json_of(const State& s) {
  if (!s.model) return std::nullopt;
  return optional_json(s.model->feature_schema, &core::feature_schema_json);
}

template <class State>
std::optional<std::string> metadata_json_of(const State& s) {
  if (!s.model) return std::nullopt;
  return optional_json(s.model->metadata, &core::model_metadata_json);
}

template <class State>
std::optional<std::string> training_config_json_of(const State& s) {
  if (!s.model || !s.model->training_config) return std::nullopt;
  return engine_call([&] { return core::training_config_json(*s.model->training_config); });
}

template <class State>
std::string training_history_json_of(const State& s) {
  return history_json(s.model ? &s.model->training_history : nullptr);
}

}  // namespace vantrel::py::boosting

// How engine failures reach Python from the boosting classes: every ModelError and JSON error
// becomes ValueError with its display text; the file methods raise OSError for the I/O case.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include <vantrel/core/error.hpp>
#include <vantrel/json/error.hpp>

#include "frame/errors.h"

namespace vantrel::py::boosting {

inline DeferredException model_error_to_pyerr(const core::ModelError& error) {
  return value_error_from_string(error.what());
}

inline DeferredException model_file_error_to_pyerr(const core::ModelError& error) {
  if (error.kind() == core::ModelErrorKind::Io) return os_error_from_string(error.what());
  return model_error_to_pyerr(error);
}

// Runs an engine computation, converting its ModelError and JSON errors.
template <class Work>
decltype(auto) engine_call(Work&& work) {
  try {
    return std::forward<Work>(work)();
  } catch (const core::ModelError& error) {
    throw model_error_to_pyerr(error);
  } catch (const json::JsonError& error) {
    throw value_error_from_string(error.what());
  }
}

// The same for the file methods.
template <class Work>
decltype(auto) file_call(Work&& work) {
  try {
    return std::forward<Work>(work)();
  } catch (const core::ModelError& error) {
    throw model_file_error_to_pyerr(error);
  } catch (const json::JsonError& error) {
    throw value_error_from_string(std::string("serialization error: ") + error.what());
  }
}

// The stored model, or RuntimeError "{Class} is not fitted".
template <class Model>
const Model& fitted_or_raise(const std::optional<Model>& model, const char* message) {
  if (!model) throw runtime_error_from_literal(message);
  return *model;
}

// A model reads each row by position: a matrix of another width is refused rather than predicted
// from the wrong columns.
inline void check_feature_count(std::size_t expected, std::size_t cols) {
  if (cols != expected) {
    throw model_error_to_pyerr(core::ModelError::invalid_input(
        "X has " + std::to_string(cols) + " features, but model expects " + std::to_string(expected)));
  }
}

}  // namespace vantrel::py::boosting

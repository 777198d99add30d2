// What the regressor, the classifier and the ranker share around their fitted model: the options
// every booster takes besides the tree options, the properties of a fitted model, and the argument
// lists of their data-taking methods.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <vantrel/core/error.hpp>

#include "frame/arguments.h"
#include "frame/errors.h"
#include "frame/options.h"

namespace vantrel::py::boosting {

// n_threads=None: the size of the worker pool the object's fits and predictions run in.
template <class State>
auto n_threads_option() {
  return option<&State::n_threads>("n_threads", none)
      .require(Stage::early, [](const std::optional<std::uint64_t>& n) { return !n || *n != 0; },
               "n_threads must be positive");
}

// backend="cpu": the compute backend's name, resolved (and refused when unknown) at the first fit.
template <class State>
auto backend_option() {
  return option<&State::backend>("backend", "cpu");
}

// monotonic_constraints=None: one entry per feature, checked against the data at fit.
template <class State>
auto monotonic_constraints_option() {
  return option<&State::monotonic_constraints>("monotonic_constraints", none);
}

template <class State>
bool is_fitted(const State& s) {
  return s.model.has_value();
}

// The backend the model's fit resolved; the requested name before a fit.
template <class State>
std::string selected_backend(const State& s) {
  if (s.model && s.model->training_config && s.model->training_config->backend) {
    return s.model->training_config->backend->selected;
  }
  return s.backend;
}

// The stored model, or RuntimeError `message` ("{Class} is not fitted").
template <class Model>
const Model& fitted_or_raise(const std::optional<Model>& model, const char* message) {
  if (!model) throw runtime_error_from_literal(message);
  return *model;
}

// A model reads each row by position: a matrix of another width is refused rather than predicted
// from the wrong columns.
inline void check_feature_count(std::size_t expected, std::size_t cols) {
  if (cols != expected) {
    core::throw_invalid_input("X has " + std::to_string(cols) + " features, but model expects " +
                              std::to_string(expected));
  }
}

// The parameters of the methods that take a matrix as rows, or as NumPy arrays.
inline std::vector<Arg> rows_input() { return {arg("x"), arg("sparse_sets") = none}; }
inline std::vector<Arg> arrays_input() { return {arg("x"), arg("sparse_offsets") = none, arg("sparse_ids") = none}; }
inline std::vector<Arg> path_input() { return {arg("path")}; }

}  // namespace vantrel::py::boosting

// The option properties the regressor, the classifier and the ranker share. Each instantiation is its
// own function, so one template serves every class's getter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "boosting/graph_arguments.h"

namespace vantrel::py::boosting {

template <class State>
std::string backend_of(const State& s) {
  return s.backend;
}

template <class State>
U64List graph_indices_of(const State& s) {
  return s.graph.indices;
}

template <class State>
U64List graph_indptr_of(const State& s) {
  return s.graph.indptr;
}

template <class State>
std::uint64_t graph_smoothing_iterations_of(const State& s) {
  return s.graph.iterations;
}

template <class State>
double graph_smoothing_of(const State& s) {
  return s.graph.smoothing;
}

template <class State>
std::optional<std::vector<double>> graph_weights_of(const State& s) {
  return s.graph.weights;
}

template <class State>
double learning_rate_of(const State& s) {
  return s.learning_rate;
}

template <class State>
std::uint64_t max_depth_of(const State& s) {
  return s.max_depth;
}

template <class State>
double min_gain_of(const State& s) {
  return s.min_gain;
}

template <class State>
std::uint64_t min_samples_leaf_of(const State& s) {
  return s.min_samples_leaf;
}

template <class State>
std::uint64_t n_estimators_of(const State& s) {
  return s.n_estimators;
}

template <class State>
std::vector<std::string> splitters_of(const State& s) {
  return s.splitters;
}

}  // namespace vantrel::py::boosting

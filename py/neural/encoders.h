// What the four encoder classes share: the settings of the GraphSAGE family, and the methods that
// read their state the same way (loss curve, artifact text and file, encoding without a graph).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/accel/backend.hpp>
#include <vantrel/neural/graphsage/hetero_encoder.hpp>
#include <vantrel/neural/node2vec/config.hpp>

#include "neural/conversions.h"

namespace vantrel::py::neural {

// The operations a GraphSAGE-family encoder resolves its backend for, in this order.
inline constexpr std::array<accel::AcceleratorOperation, 3> graphsage_operations{
    accel::AcceleratorOperation::Dense, accel::AcceleratorOperation::CsrDiffusion,
    accel::AcceleratorOperation::CsrDiffusionBackward};

// The link predictors' encoders also score pairs on the backend they select.
inline constexpr std::array<accel::AcceleratorOperation, 4> link_prediction_operations{
    accel::AcceleratorOperation::Dense, accel::AcceleratorOperation::CsrDiffusion,
    accel::AcceleratorOperation::CsrDiffusionBackward, accel::AcceleratorOperation::PairScoring};

// The most negative draws per positive pair the encoder classes take. Far beyond any use: the draws
// of a pair come from the same few nodes again and again, and a count above this only asks for a
// fit that does not end (the engines themselves take any count, their sums saturating).
inline constexpr std::uint64_t max_negative_samples = 1000000;

inline void check_negative_samples(std::uint64_t negative_samples) {
  if (negative_samples > max_negative_samples) {
    throw value_error_from_string("negative_samples " + std::to_string(negative_samples) + " is too large: at most " +
                                  std::to_string(max_negative_samples) + " negative draws per positive pair are taken");
  }
}

// The settings the three GraphSAGE-family configurations have in common; hidden_dims None keeps the
// configuration's own default. The backend is resolved here, before any other option is judged.
template <class Config>
Config graphsage_family_config(std::optional<std::vector<std::uint64_t>> hidden_dims, std::uint64_t epochs,
                               float learning_rate, std::uint64_t negative_samples, std::uint64_t seed,
                               float l2_regularization, const std::optional<std::string>& backend,
                               std::span<const accel::AcceleratorOperation> operations = graphsage_operations) {
  Config config;
  if (hidden_dims) config.hidden_dims = std::move(*hidden_dims);
  config.epochs = epochs;
  config.learning_rate = learning_rate;
  config.negative_samples = negative_samples;
  config.seed = seed;
  config.l2_regularization = l2_regularization;
  config.backend = select_for(backend, operations);
  check_negative_samples(negative_samples);
  return config;
}

// The options before `add_self_loop` (GraphSAGE) or `l2_regularization` of every GraphSAGE-family
// class, the seed being the family member's own.
inline std::vector<Arg> graphsage_training_arguments(std::uint64_t seed) {
  return {arg("hidden_dims") = none, arg("epochs") = 20, arg("learning_rate") = spelled("0.05", 0.05f),
          arg("negative_samples") = 4, arg("seed") = seed};
}

inline Arg l2_regularization_argument() { return arg("l2_regularization") = spelled("1e-5", 1e-5f); }

// The thirteen Node2Vec options of every Node2Vec class, in order, with their defaults.
inline std::vector<Arg> node2vec_arguments() {
  return {arg("dim") = 16, arg("walk_length") = 16, arg("walks_per_node") = 8, arg("window_size") = 5,
          arg("epochs") = 3, arg("learning_rate") = spelled("0.025", 0.025f),
          arg("min_learning_rate") = spelled("0.0001", 0.0001f), arg("negative_samples") = 5,
          arg("p") = spelled("1.0", 1.0f), arg("q") = spelled("1.0", 1.0f),
          arg("seed") = std::uint64_t{11723646991005258292ULL}, arg("l2_regularization") = spelled("0.0", 0.0f),
          arg("normalize") = Flag{true}};
}

// Node2Vec settings in the order the classes take them.
inline engine::Node2VecConfig node2vec_config(std::uint64_t dim, std::uint64_t walk_length,
                                              std::uint64_t walks_per_node, std::uint64_t window_size,
                                              std::uint64_t epochs, float learning_rate, float min_learning_rate,
                                              std::uint64_t negative_samples, float p, float q, std::uint64_t seed,
                                              float l2_regularization, Flag normalize) {
  check_negative_samples(negative_samples);
  return engine::Node2VecConfig{dim,   walk_length, walks_per_node,    window_size,
                                epochs, learning_rate, min_learning_rate, negative_samples,
                                p,     q,           seed,              l2_regularization,
                                normalize.value};
}

// The encoder that holds the weights, the loss curve and the widths: a HinSAGE encoder keeps them in
// its inner relation-typed encoder.
template <class Encoder>
const Encoder& trained_part(const Encoder& encoder) {
  return encoder;
}
inline const engine::HeteroGraphSageEncoder& trained_part(const engine::HinSageEncoder& encoder) {
  return encoder.inner;
}

// Methods over a state that holds its engine encoder as `encoder`.
template <class State>
std::vector<float> loss_curve(const State& self) {
  return trained_part(self.encoder).loss_curve;
}

template <class State>
bool is_fitted(const State& self) {
  return !trained_part(self.encoder).loss_curve.empty();
}

template <class State, auto Write>
std::string to_artifact_json(const State& self) {
  return without_gil([&] { return Write(self.encoder); });
}

// Written atomically: a failed save leaves the old file.
template <class State, auto Save>
void save_artifact_json(const State& self, std::string path) {
  without_gil([&] { Save(self.encoder, path); });
}

// Without a graph: the training graph's edges when the rows are as many as its nodes, else none.
template <class State, auto Encode>
engine::FloatMatrix encode(const State& self, Rows<float> node_features) {
  const engine::FloatMatrix rows =
      feature_table(std::move(node_features), trained_part(self.encoder).input_dim, std::nullopt);
  return without_gil([&] { return Encode(self.encoder, engine::view_of(rows)); });
}

}  // namespace vantrel::py::neural

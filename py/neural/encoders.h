// What the four encoder classes share: the settings of the GraphSAGE family, and the methods that
// read their state the same way (loss curve, artifact text and file, encoding without a graph).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/accel/backend.hpp>
#include <vantrel/neural/graphsage/hetero_encoder.hpp>

#include "neural/conversions.h"

namespace vantrel::py::neural {

// The operations a GraphSAGE-family encoder resolves its backend for, in this order.
inline constexpr std::array<accel::AcceleratorOperation, 3> graphsage_operations{
    accel::AcceleratorOperation::Dense, accel::AcceleratorOperation::CsrDiffusion,
    accel::AcceleratorOperation::CsrDiffusionBackward};

// The settings the three GraphSAGE-family configurations have in common; hidden_dims None keeps the
// configuration's own default.
template <class Config>
Config graphsage_family_config(std::optional<std::vector<std::uint64_t>> hidden_dims, std::uint64_t epochs,
                               float learning_rate, std::uint64_t negative_samples, std::uint64_t seed,
                               float l2_regularization, const std::optional<std::string>& backend) {
  Config config;
  if (hidden_dims) config.hidden_dims = std::move(*hidden_dims);
  config.epochs = epochs;
  config.learning_rate = learning_rate;
  config.negative_samples = negative_samples;
  config.seed = seed;
  config.l2_regularization = l2_regularization;
  config.backend = select_for(backend, graphsage_operations);
  return config;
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

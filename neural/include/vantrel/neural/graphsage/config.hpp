#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vantrel/accel/backend.hpp"

namespace vantrel::neural {

struct GraphSageConfig {
  std::vector<std::size_t> hidden_dims{16};  // layer widths; the last is the embedding width
  std::size_t epochs = 20;
  float learning_rate = 0.05f;
  std::size_t negative_samples = 4;  // per training edge
  std::uint64_t seed = 0x5A179A4E7F33C0DEULL;  // weight initialisation and negative sampling
  bool add_self_loop = true;
  float l2_regularization = 1e-5f;  // weight decay of the weight matrices (not the biases)
  // The backend of the dense and sparse operations; by default the resolution of "auto".
  accel::BackendSelection backend = accel::default_backend_selection();

  friend bool operator==(const GraphSageConfig&, const GraphSageConfig&) = default;
};

// The defaults above, the backend resolved now.
GraphSageConfig default_graphsage_config();

// "hidden_dims must contain only positive values"; an empty list passes.
void validate_hidden_dims(std::span<const std::size_t> hidden_dims);

// The selected backend must carry the dense product and the CSR aggregation with its backward
// pass: "backend {} does not implement GraphSAGE dense propagation" or "backend {} does not
// implement GraphSAGE CSR aggregation and backward propagation" (the name quoted).
void validate_graphsage_backend(const accel::BackendSelection& backend);

}  // namespace vantrel::neural

// Node2VecEncoder: Node2Vec walks and skip-gram training over a weighted edge list. A fit builds a
// new engine encoder from the stored configuration on the backend the current one selected and
// replaces the object's only when training succeeded.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/neural/artifact/encoder_files.hpp>
#include <vantrel/neural/node2vec/encoder.hpp>

#include "neural/conversions.h"
#include "neural/encoders.h"
#include "neural/neural.h"

namespace vantrel::py::neural {
namespace node2vec_encoder_binding {
namespace {

struct Node2VecEncoderState {
  engine::Node2VecEncoder encoder;
  engine::Node2VecConfig config;
};

Node2VecEncoderState make_encoder(std::uint64_t dim, std::uint64_t walk_length, std::uint64_t walks_per_node,
                                  std::uint64_t window_size, std::uint64_t epochs, float learning_rate,
                                  float min_learning_rate, std::uint64_t negative_samples, float p, float q,
                                  std::uint64_t seed, float l2_regularization, Flag normalize, std::string backend) {
  const engine::Node2VecConfig config =
      node2vec_config(dim, walk_length, walks_per_node, window_size, epochs, learning_rate, min_learning_rate,
                      negative_samples, p, q, seed, l2_regularization, normalize);
  engine::Node2VecEncoder encoder = engine::new_node2vec_encoder(config, backend);
  return Node2VecEncoderState{std::move(encoder), config};
}

engine::FloatMatrix fit(Node2VecEncoderState& self, std::uint64_t node_count, std::vector<engine::NodeEdge> edges,
                        std::optional<std::vector<float>> edge_weights) {
  engine::Node2VecEncoder fresh = engine::new_node2vec_encoder(self.config, self.encoder.backend.selected);
  const std::optional<std::span<const float>> weights =
      edge_weights ? std::optional<std::span<const float>>(*edge_weights) : std::nullopt;
  engine::FloatMatrix embeddings =
      without_gil([&] { return engine::train_node2vec_encoder(fresh, node_count, edges, weights); });
  self.encoder = std::move(fresh);
  return embeddings;
}

engine::FloatMatrix encode(const Node2VecEncoderState& self) {
  return without_gil([&] { return engine::node2vec_encoder_encode(self.encoder); });
}

// The file is checked (type, version, kind, shapes) and its stored backend resolved again on this
// machine; the new object's configuration is the loaded one.
Node2VecEncoderState load_artifact_json(std::string path) {
  engine::Node2VecEncoder encoder = without_gil([&] { return engine::load_node2vec_encoder_file(path); });
  const engine::Node2VecConfig config = encoder.config;
  return Node2VecEncoderState{std::move(encoder), config};
}

std::uint64_t output_dim(const Node2VecEncoderState& self) { return self.encoder.config.dim; }
std::uint64_t node_count(const Node2VecEncoderState& self) { return self.encoder.embeddings.rows; }
std::string backend(const Node2VecEncoderState& self) { return self.encoder.backend.selected; }

using S = Node2VecEncoderState;
using C = engine::Node2VecConfig;
const Class<S> node2vec_class =
    Class<S>("Node2VecEncoder")
        .constructor<&make_encoder>(
            {arg("dim") = 16, arg("walk_length") = 16, arg("walks_per_node") = 8, arg("window_size") = 5,
             arg("epochs") = 3, arg("learning_rate") = spelled("0.025", 0.025f),
             arg("min_learning_rate") = spelled("0.0001", 0.0001f), arg("negative_samples") = 5,
             arg("p") = spelled("1.0", 1.0f), arg("q") = spelled("1.0", 1.0f),
             arg("seed") = std::uint64_t{11723646991005258292ULL}, arg("l2_regularization") = spelled("0.0", 0.0f),
             arg("normalize") = Flag{true}, arg("backend") = "cpu"})
        .method<&fit>("fit", {arg("node_count"), arg("edges"), arg("edge_weights") = none})
        .method<&encode>("encode")
        .method<&loss_curve<S>>("loss_curve")
        .method<&save_artifact_json<S, &engine::save_node2vec_encoder_file>>("save_artifact_json", {arg("path")})
        .method<&to_artifact_json<S, &engine::node2vec_encoder_to_artifact_json>>("to_artifact_json")
        .class_method<&load_artifact_json>("load_artifact_json", {arg("path")})
        .getter<&output_dim>("output_dim")
        .getter<&node_count>("node_count")
        .getter<&is_fitted<S>>("is_fitted")
        .getter<&S::config, &C::seed>("config_seed")
        .getter<&S::config, &C::epochs>("config_epochs")
        .getter<&S::config, &C::learning_rate>("config_learning_rate")
        .getter<&backend>("backend")
        .getter<&S::config, &C::negative_samples>("config_negative_samples")
        .getter<&S::config, &C::p>("config_p")
        .getter<&S::config, &C::q>("config_q");

}  // namespace
}  // namespace node2vec_encoder_binding

const ClassDef& node2vec_encoder = node2vec_encoder_binding::node2vec_class;

}  // namespace vantrel::py::neural

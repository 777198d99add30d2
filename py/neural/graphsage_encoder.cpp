// GraphSageEncoder: the homogeneous GraphSAGE encoder. Graphs and fresh encoders are built with the
// interpreter lock held; training, encoding and serialisation run without it. A fit trains a new
// encoder built from the stored configuration and replaces the object's only when it succeeded.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/neural/artifact/encoder_files.hpp>
#include <vantrel/neural/graphsage/encoder.hpp>

#include "neural/conversions.h"
#include "neural/encoders.h"
#include "neural/neural.h"

namespace vantrel::py::neural {
namespace graphsage_encoder_binding {
namespace {

struct GraphSageEncoderState {
  engine::GraphSageConfig config;  // as constructed or loaded; every fit starts from it
  engine::GraphSageEncoder encoder;
};

GraphSageEncoderState make_encoder(std::uint64_t input_dim, std::optional<std::vector<std::uint64_t>> hidden_dims,
                                   std::uint64_t epochs, float learning_rate, std::uint64_t negative_samples,
                                   std::uint64_t seed, Flag add_self_loop, float l2_regularization,
                                   std::optional<std::string> backend) {
  auto config = graphsage_family_config<engine::GraphSageConfig>(std::move(hidden_dims), epochs, learning_rate,
                                                                 negative_samples, seed, l2_regularization, backend);
  config.add_self_loop = add_self_loop.value;
  engine::GraphSageEncoder encoder = engine::new_graphsage_encoder(config, input_dim);
  return GraphSageEncoderState{std::move(config), std::move(encoder)};
}

engine::FloatMatrix fit(GraphSageEncoderState& self, std::uint64_t node_count, std::vector<engine::NodeEdge> edges,
                        Rows<float> node_features) {
  const engine::HomogeneousGraph graph = engine::build_homogeneous_graph(node_count, edges);
  engine::GraphSageEncoder fresh = engine::new_graphsage_encoder(self.config, self.encoder.input_dim);
  const engine::FloatMatrix rows = feature_table(std::move(node_features), fresh.input_dim, node_count);
  engine::FloatMatrix embeddings =
      without_gil([&] { return engine::train_graphsage_encoder(fresh, graph, engine::view_of(rows)); });
  self.encoder = std::move(fresh);
  return embeddings;
}

engine::FloatMatrix encode_graph(const GraphSageEncoderState& self, std::uint64_t node_count,
                                 std::vector<engine::NodeEdge> edges, Rows<float> node_features) {
  const engine::HomogeneousGraph graph = engine::build_homogeneous_graph(node_count, edges);
  const engine::FloatMatrix rows = feature_table(std::move(node_features), self.encoder.input_dim, node_count);
  return without_gil(
      [&] { return engine::graphsage_encoder_encode_graph(self.encoder, graph, engine::view_of(rows)); });
}

// The file is checked (type, version, kind, shapes) and its stored backend resolved again on this
// machine; the new object's configuration is the loaded one.
GraphSageEncoderState load_artifact_json(std::string path) {
  engine::GraphSageEncoder encoder = without_gil([&] { return engine::load_graphsage_encoder_file(path); });
  return GraphSageEncoderState{encoder.config, std::move(encoder)};
}

using S = GraphSageEncoderState;
using C = engine::GraphSageConfig;
using E = engine::GraphSageEncoder;
const Class<S> graphsage_class =
    Class<S>("GraphSageEncoder")
        .constructor<&make_encoder>({arg("input_dim"), arg("hidden_dims") = none, arg("epochs") = 20,
                                     arg("learning_rate") = spelled("0.05", 0.05f), arg("negative_samples") = 4,
                                     arg("seed") = std::uint64_t{6491827049810084062ULL},
                                     arg("add_self_loop") = Flag{true},
                                     arg("l2_regularization") = spelled("1e-5", 1e-5f), arg("backend") = none})
        .method<&fit>("fit", {arg("node_count"), arg("edges"), arg("node_features")})
        .method<&encode<S, &engine::graphsage_encoder_encode>>("encode", {arg("node_features")})
        .method<&encode_graph>("encode_graph", {arg("node_count"), arg("edges"), arg("node_features")})
        .method<&loss_curve<S>>("loss_curve")
        .method<&save_artifact_json<S, &engine::save_graphsage_encoder_file>>("save_artifact_json", {arg("path")})
        .method<&to_artifact_json<S, &engine::graphsage_encoder_to_artifact_json>>("to_artifact_json")
        .class_method<&load_artifact_json>("load_artifact_json", {arg("path")})
        .getter<&S::encoder, &E::input_dim>("input_dim")
        .getter<&S::encoder, &E::output_dim>("output_dim")
        .getter<&is_fitted<S>>("is_fitted")
        .getter<&S::config, &C::seed>("config_seed")
        .getter<&S::config, &C::epochs>("config_epochs")
        .getter<&S::config, &C::learning_rate>("config_learning_rate")
        .getter<&S::config, &C::negative_samples>("config_negative_samples")
        .getter<&S::config, &C::add_self_loop>("config_add_self_loop")
        .getter<&S::config, &C::l2_regularization>("config_l2_regularization")
        .getter<&S::config, &C::hidden_dims>("hidden_dims");

}  // namespace
}  // namespace graphsage_encoder_binding

const ClassDef& graphsage_encoder = graphsage_encoder_binding::graphsage_class;

}  // namespace vantrel::py::neural

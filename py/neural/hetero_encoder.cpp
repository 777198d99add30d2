// HeteroGraphSageEncoder: the relation-typed GraphSAGE encoder. Its relation count is fixed when it
// is constructed or loaded; otherwise it is bound as GraphSageEncoder is.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/neural/artifact/encoder_files.hpp>
#include <vantrel/neural/graphsage/hetero_encoder.hpp>

#include "neural/conversions.h"
#include "neural/encoders.h"
#include "neural/neural.h"

namespace vantrel::py::neural {
namespace hetero_encoder_binding {
namespace {

struct HeteroEncoderState {
  engine::HeteroGraphSageConfig config;
  engine::HeteroGraphSageEncoder encoder;
  std::uint64_t relation_count = 0;
};

HeteroEncoderState make_encoder(std::uint64_t input_dim, std::uint64_t relation_count,
                                std::optional<std::vector<std::uint64_t>> hidden_dims, std::uint64_t epochs,
                                float learning_rate, std::uint64_t negative_samples, std::uint64_t seed,
                                float l2_regularization, std::optional<std::string> backend) {
  auto config = graphsage_family_config<engine::HeteroGraphSageConfig>(
      std::move(hidden_dims), epochs, learning_rate, negative_samples, seed, l2_regularization, backend);
  engine::HeteroGraphSageEncoder encoder = engine::new_hetero_graphsage_encoder(config, input_dim, relation_count);
  return HeteroEncoderState{std::move(config), std::move(encoder), relation_count};
}

engine::FloatMatrix fit(HeteroEncoderState& self, std::uint64_t node_count,
                        std::vector<engine::HeteroTypedEdge> edges, Rows<float> node_features) {
  const engine::HeteroGraph graph = engine::build_hetero_graph(node_count, self.relation_count, std::move(edges));
  engine::HeteroGraphSageEncoder fresh =
      engine::new_hetero_graphsage_encoder(self.config, self.encoder.input_dim, self.relation_count);
  const engine::FloatMatrix rows = feature_table(std::move(node_features), fresh.input_dim, node_count);
  engine::FloatMatrix embeddings =
      without_gil([&] { return engine::train_hetero_graphsage_encoder(fresh, graph, engine::view_of(rows)); });
  self.encoder = std::move(fresh);
  return embeddings;
}

engine::FloatMatrix encode_graph(const HeteroEncoderState& self, std::uint64_t node_count,
                                 std::vector<engine::HeteroTypedEdge> edges, Rows<float> node_features) {
  const engine::HeteroGraph graph = engine::build_hetero_graph(node_count, self.relation_count, std::move(edges));
  const engine::FloatMatrix rows = feature_table(std::move(node_features), self.encoder.input_dim, node_count);
  return without_gil(
      [&] { return engine::hetero_graphsage_encoder_encode_graph(self.encoder, graph, engine::view_of(rows)); });
}

// The file is checked (type, version, kind, shapes) and its stored backend resolved again on this
// machine; the new object's configuration is the loaded one.
HeteroEncoderState load_artifact_json(std::string path) {
  engine::HeteroGraphSageEncoder encoder = without_gil([&] { return engine::load_hetero_graphsage_encoder_file(path); });
  const std::uint64_t relation_count = encoder.relation_count;
  return HeteroEncoderState{encoder.config, std::move(encoder), relation_count};
}

using S = HeteroEncoderState;
using E = engine::HeteroGraphSageEncoder;
const Class<S> hetero_class =
    Class<S>("HeteroGraphSageEncoder")
        .constructor<&make_encoder>({arg("input_dim"), arg("relation_count"), arg("hidden_dims") = none,
                                     arg("epochs") = 20, arg("learning_rate") = spelled("0.05", 0.05f),
                                     arg("negative_samples") = 4, arg("seed") = std::uint64_t{944113506060168831ULL},
                                     arg("l2_regularization") = spelled("1e-5", 1e-5f), arg("backend") = none})
        .method<&fit>("fit", {arg("node_count"), arg("edges"), arg("node_features")})
        .method<&encode<S, &engine::hetero_graphsage_encoder_encode>>("encode", {arg("node_features")})
        .method<&encode_graph>("encode_graph", {arg("node_count"), arg("edges"), arg("node_features")})
        .method<&loss_curve<S>>("loss_curve")
        .method<&save_artifact_json<S, &engine::save_hetero_graphsage_encoder_file>>("save_artifact_json",
                                                                                     {arg("path")})
        .method<&to_artifact_json<S, &engine::hetero_graphsage_encoder_to_artifact_json>>("to_artifact_json")
        .class_method<&load_artifact_json>("load_artifact_json", {arg("path")})
        .getter<&S::relation_count>("relation_count")
        .getter<&S::encoder, &E::input_dim>("input_dim")
        .getter<&S::encoder, &E::output_dim>("output_dim")
        .getter<&is_fitted<S>>("is_fitted");

}  // namespace
}  // namespace hetero_encoder_binding

const ClassDef& hetero_graphsage_encoder = hetero_encoder_binding::hetero_class;

}  // namespace vantrel::py::neural

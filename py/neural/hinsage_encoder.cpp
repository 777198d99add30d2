// HinSageEncoder: a relation-typed encoder over node-typed graphs whose relations are declared by
// (source type, relation, target type) triples. Bound as GraphSageEncoder is, with the typed graph
// built from the node types and `link_embeddings` for pair features.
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
namespace hinsage_encoder_binding {
namespace {

struct HinSageEncoderState {
  engine::HinSageConfig config;
  std::vector<engine::RelationTypeTriple> edge_type_triples;  // triple r declares relation r
  engine::HinSageEncoder encoder;
  std::uint64_t node_type_count = 0;
};

HinSageEncoderState make_encoder(std::uint64_t input_dim, std::uint64_t node_type_count,
                                 std::vector<engine::RelationTypeTriple> edge_type_triples,
                                 std::optional<std::vector<std::uint64_t>> hidden_dims, std::uint64_t epochs,
                                 float learning_rate, std::uint64_t negative_samples, std::uint64_t seed,
                                 float l2_regularization, std::optional<std::vector<std::uint64_t>> neighbor_samples,
                                 std::optional<std::string> backend) {
  auto config = graphsage_family_config<engine::HinSageConfig>(std::move(hidden_dims), epochs, learning_rate,
                                                               negative_samples, seed, l2_regularization, backend);
  if (neighbor_samples) config.neighbor_samples = std::move(*neighbor_samples);
  engine::HinSageEncoder encoder = engine::new_hinsage_encoder(config, input_dim, node_type_count, edge_type_triples);
  return HinSageEncoderState{std::move(config), std::move(edge_type_triples), std::move(encoder), node_type_count};
}

engine::HinSageGraph typed_graph(const HinSageEncoderState& self, std::vector<std::uint64_t> node_types,
                                 std::vector<engine::HeteroTypedEdge> edges) {
  return engine::build_hinsage_graph(std::move(node_types), self.node_type_count, self.edge_type_triples.size(),
                                     self.edge_type_triples, std::move(edges));
}

engine::FloatMatrix fit(HinSageEncoderState& self, std::vector<std::uint64_t> node_types,
                        std::vector<engine::HeteroTypedEdge> edges, Rows<float> node_features) {
  const engine::HinSageGraph graph = typed_graph(self, std::move(node_types), std::move(edges));
  engine::HinSageEncoder fresh = engine::new_hinsage_encoder(self.config, self.encoder.inner.input_dim,
                                                             self.node_type_count, self.edge_type_triples);
  const engine::FloatMatrix rows = feature_table(std::move(node_features), fresh.inner.input_dim, graph.node_count);
  engine::FloatMatrix embeddings =
      without_gil([&] { return engine::train_hinsage_encoder(fresh, graph, engine::view_of(rows)); });
  self.encoder = std::move(fresh);
  return embeddings;
}

engine::FloatMatrix encode_graph(const HinSageEncoderState& self, std::vector<std::uint64_t> node_types,
                                 std::vector<engine::HeteroTypedEdge> edges, Rows<float> node_features) {
  const engine::HinSageGraph graph = typed_graph(self, std::move(node_types), std::move(edges));
  const engine::FloatMatrix rows =
      feature_table(std::move(node_features), self.encoder.inner.input_dim, graph.node_count);
  return without_gil([&] { return engine::hinsage_encoder_encode_graph(self.encoder, graph, engine::view_of(rows)); });
}

// Uses nothing of the encoder: pair features of whatever embeddings are given.
engine::FloatMatrix link_embeddings(const HinSageEncoderState&, Rows<float> embeddings,
                                    std::vector<engine::NodeEdge> pairs) {
  if (embeddings.rectangular()) {
    const engine::FloatMatrix table{std::move(embeddings.values), embeddings.count, embeddings.width};
    return without_gil([&] { return engine::hinsage_link_embeddings(engine::view_of(table), pairs); });
  }
  const std::vector<std::vector<float>> rows = separate_rows(embeddings);
  return without_gil([&] {
    return engine::hinsage_link_embeddings(std::span<const std::vector<float>>(rows), pairs);
  });
}

// The file is checked (type, version, kind, shapes) and its stored backend resolved again on this
// machine; the new object's configuration is the loaded one.
HinSageEncoderState load_artifact_json(std::string path) {
  engine::HinSageEncoder encoder = without_gil([&] { return engine::load_hinsage_encoder_file(path); });
  const std::uint64_t node_type_count = encoder.node_type_count;
  return HinSageEncoderState{encoder.config, encoder.edge_type_triples, std::move(encoder), node_type_count};
}

std::uint64_t relation_count(const HinSageEncoderState& self) { return self.edge_type_triples.size(); }

using S = HinSageEncoderState;
const Class<S> hinsage_class =
    Class<S>("HinSageEncoder")
        .constructor<&make_encoder>({arg("input_dim"), arg("node_type_count"), arg("edge_type_triples"),
                                     arg("hidden_dims") = none, arg("epochs") = 20,
                                     arg("learning_rate") = spelled("0.05", 0.05f), arg("negative_samples") = 4,
                                     arg("seed") = std::uint64_t{11609406442174222900ULL},
                                     arg("l2_regularization") = spelled("1e-5", 1e-5f),
                                     arg("neighbor_samples") = none, arg("backend") = none})
        .method<&fit>("fit", {arg("node_types"), arg("edges"), arg("node_features")})
        .method<&encode<S, &engine::hinsage_encoder_encode>>("encode", {arg("node_features")})
        .method<&encode_graph>("encode_graph", {arg("node_types"), arg("edges"), arg("node_features")})
        .method<&link_embeddings>("link_embeddings", {arg("embeddings"), arg("pairs")})
        .method<&loss_curve<S>>("loss_curve")
        .method<&save_artifact_json<S, &engine::save_hinsage_encoder_file>>("save_artifact_json", {arg("path")})
        .method<&to_artifact_json<S, &engine::hinsage_encoder_to_artifact_json>>("to_artifact_json")
        .class_method<&load_artifact_json>("load_artifact_json", {arg("path")})
        .getter<&S::node_type_count>("node_type_count")
        .getter<&relation_count>("relation_count")
        .getter<&S::encoder, &engine::HinSageEncoder::inner, &engine::HeteroGraphSageEncoder::input_dim>("input_dim")
        .getter<&S::encoder, &engine::HinSageEncoder::inner, &engine::HeteroGraphSageEncoder::output_dim>(
            "output_dim")
        .getter<&S::edge_type_triples>("edge_type_triples")
        .getter<&S::config, &engine::HinSageConfig::neighbor_samples>("neighbor_samples")
        .getter<&is_fitted<S>>("is_fitted");

}  // namespace
}  // namespace hinsage_encoder_binding

const ClassDef& hinsage_encoder = hinsage_encoder_binding::hinsage_class;

}  // namespace vantrel::py::neural

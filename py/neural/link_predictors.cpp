// The standalone link predictors: an encoder trained on the graph itself, node pairs scored with
// the sigmoid of their embeddings' dot product. The engine record is each object's state; fits,
// scoring and files run without the interpreter lock, and a failed fit leaves the record as it
// was. `backend` reports the selection that runs: resolved at construction, and again on load.
// As the engines keep it, the GraphSAGE and relation-typed predictors score before a fit with
// their initial weights, while HinSAGE and Node2Vec refuse with their own texts.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/neural/artifact/link_predictor_artifacts.hpp>
#include <vantrel/neural/standalone/link_predictors.hpp>

#include "neural/conversions.h"
#include "neural/encoders.h"
#include "neural/neural.h"
#include "neural/standalone.h"

namespace vantrel::py::neural {
namespace link_predictors_binding {
namespace {

using Pairs = std::vector<engine::NodeEdge>;

// ---- GraphSAGE ----

using GraphSage = engine::StandaloneGraphSageLinkPredictor;

GraphSage make_graphsage(std::uint64_t input_dim, std::optional<std::vector<std::uint64_t>> hidden_dims,
                         std::uint64_t epochs, float learning_rate, std::uint64_t negative_samples, std::uint64_t seed,
                         Flag add_self_loop, float l2_regularization, std::optional<std::string> backend) {
  auto config = graphsage_family_config<engine::GraphSageConfig>(std::move(hidden_dims), epochs, learning_rate,
                                                                 negative_samples, seed, l2_regularization, backend,
                                                                 link_prediction_operations);
  config.add_self_loop = add_self_loop.value;
  return engine::new_standalone_graphsage_link_predictor(std::move(config), input_dim);
}

void fit_graphsage(GraphSage& self, Rows<float> node_features, Pairs edges) {
  const engine::FloatMatrix rows = feature_table(std::move(node_features), self.input_dim, std::nullopt);
  without_gil([&] { engine::standalone_graphsage_link_predictor_fit(self, engine::view_of(rows), edges); });
}

std::vector<double> scores_graphsage(const GraphSage& self, Rows<float> node_features, Pairs pairs) {
  const engine::FloatMatrix rows = feature_table(std::move(node_features), self.input_dim, std::nullopt);
  return without_gil(
      [&] { return engine::standalone_graphsage_link_predictor_predict_scores(self, engine::view_of(rows), pairs); });
}

// ---- relation-typed GraphSAGE ----

using Hetero = engine::StandaloneHeteroGraphSageLinkPredictor;

Hetero make_hetero(std::uint64_t input_dim, std::uint64_t relation_count,
                   std::optional<std::vector<std::uint64_t>> hidden_dims, std::uint64_t epochs, float learning_rate,
                   std::uint64_t negative_samples, std::uint64_t seed, float l2_regularization,
                   std::optional<std::string> backend) {
  auto config = graphsage_family_config<engine::HeteroGraphSageConfig>(std::move(hidden_dims), epochs, learning_rate,
                                                                       negative_samples, seed, l2_regularization,
                                                                       backend, link_prediction_operations);
  return engine::new_standalone_hetero_graphsage_link_predictor(std::move(config), input_dim, relation_count);
}

void fit_hetero(Hetero& self, Rows<float> node_features, std::vector<engine::HeteroTypedEdge> edges) {
  const engine::FloatMatrix rows = feature_table(std::move(node_features), self.input_dim, std::nullopt);
  without_gil([&] { engine::standalone_hetero_graphsage_link_predictor_fit(self, engine::view_of(rows), edges); });
}

std::vector<double> scores_hetero(const Hetero& self, Rows<float> node_features, Pairs pairs) {
  const engine::FloatMatrix rows = feature_table(std::move(node_features), self.input_dim, std::nullopt);
  return without_gil([&] {
    return engine::standalone_hetero_graphsage_link_predictor_predict_scores(self, engine::view_of(rows), pairs);
  });
}

// ---- HinSAGE ----

using HinSage = engine::StandaloneHinSageLinkPredictor;

HinSage make_hinsage(std::uint64_t input_dim, std::uint64_t node_type_count,
                     std::vector<engine::RelationTypeTriple> edge_type_triples,
                     std::optional<std::vector<std::uint64_t>> hidden_dims, std::uint64_t epochs, float learning_rate,
                     std::uint64_t negative_samples, std::uint64_t seed, float l2_regularization,
                     std::optional<std::vector<std::uint64_t>> neighbor_samples, std::optional<std::string> backend) {
  auto config = graphsage_family_config<engine::HinSageConfig>(std::move(hidden_dims), epochs, learning_rate,
                                                               negative_samples, seed, l2_regularization, backend,
                                                               link_prediction_operations);
  if (neighbor_samples) config.neighbor_samples = std::move(*neighbor_samples);
  return engine::new_standalone_hinsage_link_predictor(std::move(config), input_dim, node_type_count,
                                                       std::move(edge_type_triples));
}

void fit_hinsage(HinSage& self, Rows<float> node_features, std::vector<std::uint64_t> node_types,
                 std::vector<engine::HeteroTypedEdge> edges) {
  const engine::FloatMatrix rows = feature_table(std::move(node_features), self.input_dim, node_types.size());
  without_gil(
      [&] { engine::standalone_hinsage_link_predictor_fit(self, engine::view_of(rows), node_types, edges); });
}

std::vector<double> scores_hinsage(const HinSage& self, Rows<float> node_features, Pairs pairs) {
  const engine::FloatMatrix rows =
      feature_table(std::move(node_features), self.input_dim, self.node_types.size());
  return without_gil(
      [&] { return engine::standalone_hinsage_link_predictor_predict_scores(self, engine::view_of(rows), pairs); });
}

// ---- Node2Vec ----

using Node2Vec = engine::StandaloneNode2VecLinkPredictor;

// The engine selects the backend (pair scoring and scalar-graph training) before it checks the
// settings.
Node2Vec make_node2vec(std::uint64_t dim, std::uint64_t walk_length, std::uint64_t walks_per_node,
                       std::uint64_t window_size, std::uint64_t epochs, float learning_rate, float min_learning_rate,
                       std::uint64_t negative_samples, float p, float q, std::uint64_t seed, float l2_regularization,
                       Flag normalize, std::optional<std::string> backend) {
  return engine::new_standalone_node2vec_link_predictor(
      node2vec_config(dim, walk_length, walks_per_node, window_size, epochs, learning_rate, min_learning_rate,
                      negative_samples, p, q, seed, l2_regularization, normalize),
      text_view(backend));
}

void fit_node2vec(Node2Vec& self, std::uint64_t node_count, Pairs edges, std::optional<std::vector<float>> edge_weights) {
  without_gil(
      [&] { engine::standalone_node2vec_link_predictor_fit(self, node_count, edges, optional_span(edge_weights)); });
}

std::vector<double> scores_node2vec(const Node2Vec& self, Pairs pairs) {
  return without_gil([&] { return engine::standalone_node2vec_link_predictor_predict_scores(self, pairs); });
}

// The selection that runs.
template <class Predictor>
std::string backend(const Predictor& self) {
  return self.config.backend.selected;
}
std::string node2vec_backend(const Node2Vec& self) { return self.backend.selected; }

const Class<GraphSage> graphsage_class =
    Class<GraphSage>("StandaloneGraphSageLinkPredictor")
        .constructor<&make_graphsage>(joined(std::vector<Arg>{arg("input_dim")},
                                             graphsage_training_arguments(6491827049810084062ULL),
                                             std::vector<Arg>{arg("add_self_loop") = Flag{true},
                                                              l2_regularization_argument(), arg("backend") = none}))
        .method<&fit_graphsage>("fit", {arg("node_features"), arg("edges")})
        .method<&scores_graphsage>("predict_scores", {arg("node_features"), arg("pairs")})
        .method<&save_record_file<GraphSage, &engine::save_standalone_graphsage_link_predictor_file>>(
            "save_artifact_json", {arg("path")})
        .class_method<&load_record_file<&engine::load_standalone_graphsage_link_predictor_file>>(
            "load_artifact_json", {arg("path")})
        .getter<&backend<GraphSage>>("backend");

const Class<Hetero> hetero_class =
    Class<Hetero>("StandaloneHeteroGraphSageLinkPredictor")
        .constructor<&make_hetero>(joined(std::vector<Arg>{arg("input_dim"), arg("relation_count")},
                                          graphsage_training_arguments(944113506060168831ULL),
                                          std::vector<Arg>{l2_regularization_argument(), arg("backend") = none}))
        .method<&fit_hetero>("fit", {arg("node_features"), arg("edges")})
        .method<&scores_hetero>("predict_scores", {arg("node_features"), arg("pairs")})
        .method<&save_record_file<Hetero, &engine::save_standalone_hetero_graphsage_link_predictor_file>>(
            "save_artifact_json", {arg("path")})
        .class_method<&load_record_file<&engine::load_standalone_hetero_graphsage_link_predictor_file>>(
            "load_artifact_json", {arg("path")})
        .getter<&backend<Hetero>>("backend");

const Class<HinSage> hinsage_class =
    Class<HinSage>("StandaloneHinSageLinkPredictor")
        .constructor<&make_hinsage>(
            joined(std::vector<Arg>{arg("input_dim"), arg("node_type_count"), arg("edge_type_triples")},
                   graphsage_training_arguments(11609406442174222900ULL),
                   std::vector<Arg>{l2_regularization_argument(), arg("neighbor_samples") = none,
                                    arg("backend") = none}))
        .method<&fit_hinsage>("fit", {arg("node_features"), arg("node_types"), arg("edges")})
        .method<&scores_hinsage>("predict_scores", {arg("node_features"), arg("pairs")})
        .method<&save_record_file<HinSage, &engine::save_standalone_hinsage_link_predictor_file>>(
            "save_artifact_json", {arg("path")})
        .class_method<&load_record_file<&engine::load_standalone_hinsage_link_predictor_file>>(
            "load_artifact_json", {arg("path")})
        .getter<&backend<HinSage>>("backend");

const Class<Node2Vec> node2vec_class =
    Class<Node2Vec>("StandaloneNode2VecLinkPredictor")
        .constructor<&make_node2vec>(joined(node2vec_arguments(), std::vector<Arg>{arg("backend") = none}))
        .method<&fit_node2vec>("fit", {arg("node_count"), arg("edges"), arg("edge_weights") = none})
        .method<&scores_node2vec>("predict_scores", {arg("pairs")})
        .method<&save_record_file<Node2Vec, &engine::save_standalone_node2vec_link_predictor_file>>(
            "save_artifact_json", {arg("path")})
        .class_method<&load_record_file<&engine::load_standalone_node2vec_link_predictor_file>>(
            "load_artifact_json", {arg("path")})
        .getter<&node2vec_backend>("backend");

}  // namespace
}  // namespace link_predictors_binding

const ClassDef& standalone_graphsage_link_predictor = link_predictors_binding::graphsage_class;
const ClassDef& standalone_hetero_graphsage_link_predictor = link_predictors_binding::hetero_class;
const ClassDef& standalone_hinsage_link_predictor = link_predictors_binding::hinsage_class;
const ClassDef& standalone_node2vec_link_predictor = link_predictors_binding::node2vec_class;

}  // namespace vantrel::py::neural

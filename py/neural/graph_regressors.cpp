// The standalone graph-embedding regressors: a graph encoder trained on the graph of the fit and
// boosted trees on rows of its embeddings (a node's, or a pair's in pair mode) beside optional
// dense columns. The engine record is each object's state; fits, predictions and files run without
// the interpreter lock, and a failed fit leaves the record as it was. `backend` reports the
// ensemble's backend text as given (the encoder's selection of the GraphSAGE family is resolved
// at construction, for dense propagation and CSR aggregation).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/neural/artifact/regressor_artifacts.hpp>
#include <vantrel/neural/standalone/graphsage_regressor.hpp>
#include <vantrel/neural/standalone/hetero_graphsage_regressor.hpp>
#include <vantrel/neural/standalone/hinsage_regressor.hpp>
#include <vantrel/neural/standalone/node2vec_regressor.hpp>

#include "neural/conversions.h"
#include "neural/encoders.h"
#include "neural/neural.h"
#include "neural/standalone.h"

namespace vantrel::py::neural {
namespace graph_regressors_binding {
namespace {

using Ids = std::vector<std::uint64_t>;
using OptionalIds = std::optional<std::vector<std::uint64_t>>;
using Dense = std::optional<Rows<double>>;

// ---- GraphSAGE ----

using GraphSage = engine::StandaloneGraphSageRegressor;

GraphSage make_graphsage(std::uint64_t input_dim, std::optional<std::vector<std::uint64_t>> hidden_dims,
                         std::uint64_t epochs, float learning_rate, std::uint64_t negative_samples, std::uint64_t seed,
                         Flag add_self_loop, float l2_regularization, std::uint64_t n_estimators,
                         double booster_learning_rate, std::uint64_t max_depth, std::uint64_t min_samples_leaf,
                         double min_gain, std::optional<std::string> backend) {
  auto config = graphsage_family_config<engine::GraphSageConfig>(std::move(hidden_dims), epochs, learning_rate,
                                                                 negative_samples, seed, l2_regularization, backend);
  config.add_self_loop = add_self_loop.value;
  return engine::new_standalone_graphsage_regressor(
      std::move(config), input_dim,
      booster_config(n_estimators, booster_learning_rate, max_depth, min_samples_leaf, min_gain, backend));
}

void fit_graphsage(GraphSage& self, Rows<float> node_features, std::vector<engine::NodeEdge> edges, Ids row_nodes,
                   std::vector<double> y, OptionalIds row_targets, Dense dense) {
  const engine::FloatMatrix rows = feature_table(std::move(node_features), self.input_dim, std::nullopt);
  const DenseColumns columns(std::move(dense));
  without_gil([&] {
    engine::standalone_graphsage_regressor_fit(self, engine::view_of(rows), edges, row_nodes, y,
                                               optional_span(row_targets), columns.get());
  });
}

std::vector<double> predict_graphsage(const GraphSage& self, Rows<float> node_features, Ids row_nodes,
                                      OptionalIds row_targets, Dense dense) {
  const engine::FloatMatrix rows = feature_table(std::move(node_features), self.input_dim, std::nullopt);
  const DenseColumns columns(std::move(dense));
  return without_gil([&] {
    return engine::standalone_graphsage_regressor_predict(self, engine::view_of(rows), row_nodes,
                                                          optional_span(row_targets), columns.get());
  });
}

// ---- relation-typed GraphSAGE ----

using Hetero = engine::StandaloneHeteroGraphSageRegressor;

Hetero make_hetero(std::uint64_t input_dim, std::uint64_t relation_count,
                   std::optional<std::vector<std::uint64_t>> hidden_dims, std::uint64_t epochs, float learning_rate,
                   std::uint64_t negative_samples, std::uint64_t seed, float l2_regularization,
                   std::uint64_t n_estimators, double booster_learning_rate, std::uint64_t max_depth,
                   std::uint64_t min_samples_leaf, double min_gain, std::optional<std::string> backend) {
  auto config = graphsage_family_config<engine::HeteroGraphSageConfig>(
      std::move(hidden_dims), epochs, learning_rate, negative_samples, seed, l2_regularization, backend);
  return engine::new_standalone_hetero_graphsage_regressor(
      std::move(config), input_dim, relation_count,
      booster_config(n_estimators, booster_learning_rate, max_depth, min_samples_leaf, min_gain, backend));
}

void fit_hetero(Hetero& self, Rows<float> node_features, std::vector<engine::HeteroTypedEdge> edges, Ids row_nodes,
                std::vector<double> y, OptionalIds row_targets, Dense dense) {
  const engine::FloatMatrix rows = feature_table(std::move(node_features), self.input_dim, std::nullopt);
  const DenseColumns columns(std::move(dense));
  without_gil([&] {
    engine::standalone_hetero_graphsage_regressor_fit(self, engine::view_of(rows), edges, row_nodes, y,
                                                      optional_span(row_targets), columns.get());
  });
}

std::vector<double> predict_hetero(const Hetero& self, Rows<float> node_features, Ids row_nodes,
                                   OptionalIds row_targets, Dense dense) {
  const engine::FloatMatrix rows = feature_table(std::move(node_features), self.input_dim, std::nullopt);
  const DenseColumns columns(std::move(dense));
  return without_gil([&] {
    return engine::standalone_hetero_graphsage_regressor_predict(self, engine::view_of(rows), row_nodes,
                                                                 optional_span(row_targets), columns.get());
  });
}

// ---- HinSAGE ----

using HinSage = engine::StandaloneHinSageRegressor;

HinSage make_hinsage(std::uint64_t input_dim, std::uint64_t node_type_count,
                     std::vector<engine::RelationTypeTriple> edge_type_triples,
                     std::optional<std::vector<std::uint64_t>> hidden_dims, std::uint64_t epochs, float learning_rate,
                     std::uint64_t negative_samples, std::uint64_t seed, float l2_regularization,
                     std::optional<std::vector<std::uint64_t>> neighbor_samples, std::uint64_t n_estimators,
                     double booster_learning_rate, std::uint64_t max_depth, std::uint64_t min_samples_leaf,
                     double min_gain, std::optional<std::string> backend) {
  auto config = graphsage_family_config<engine::HinSageConfig>(std::move(hidden_dims), epochs, learning_rate,
                                                               negative_samples, seed, l2_regularization, backend);
  if (neighbor_samples) config.neighbor_samples = std::move(*neighbor_samples);
  return engine::new_standalone_hinsage_regressor(
      std::move(config), input_dim, node_type_count, std::move(edge_type_triples),
      booster_config(n_estimators, booster_learning_rate, max_depth, min_samples_leaf, min_gain, backend));
}

void fit_hinsage(HinSage& self, Rows<float> node_features, Ids node_types, std::vector<engine::HeteroTypedEdge> edges,
                 Ids row_nodes, std::vector<double> y, OptionalIds row_targets, Dense dense) {
  const engine::FloatMatrix rows = feature_table(std::move(node_features), self.input_dim, node_types.size());
  const DenseColumns columns(std::move(dense));
  without_gil([&] {
    engine::standalone_hinsage_regressor_fit(self, engine::view_of(rows), node_types, edges, row_nodes, y,
                                             optional_span(row_targets), columns.get());
  });
}

std::vector<double> predict_hinsage(const HinSage& self, Rows<float> node_features, Ids row_nodes,
                                    OptionalIds row_targets, Dense dense) {
  const engine::FloatMatrix rows =
      feature_table(std::move(node_features), self.input_dim, self.node_types.size());
  const DenseColumns columns(std::move(dense));
  return without_gil([&] {
    return engine::standalone_hinsage_regressor_predict(self, engine::view_of(rows), row_nodes,
                                                        optional_span(row_targets), columns.get());
  });
}

// ---- Node2Vec ----

using Node2Vec = engine::StandaloneNode2VecRegressor;

// No selection here: the engine checks the settings first and then selects the encoder's backend
// from the ensemble's text, so None keeps both halves on the CPU.
Node2Vec make_node2vec(std::uint64_t dim, std::uint64_t walk_length, std::uint64_t walks_per_node,
                       std::uint64_t window_size, std::uint64_t epochs, float learning_rate, float min_learning_rate,
                       std::uint64_t negative_samples, float p, float q, std::uint64_t seed, float l2_regularization,
                       Flag normalize, std::uint64_t n_estimators, double booster_learning_rate,
                       std::uint64_t max_depth, std::uint64_t min_samples_leaf, double min_gain,
                       std::optional<std::string> backend) {
  return engine::new_standalone_node2vec_regressor(
      node2vec_config(dim, walk_length, walks_per_node, window_size, epochs, learning_rate, min_learning_rate,
                      negative_samples, p, q, seed, l2_regularization, normalize),
      booster_config(n_estimators, booster_learning_rate, max_depth, min_samples_leaf, min_gain, backend));
}

void fit_node2vec(Node2Vec& self, std::uint64_t node_count, std::vector<engine::NodeEdge> edges, Ids row_nodes,
                  std::vector<double> y, OptionalIds row_targets, Dense dense,
                  std::optional<std::vector<float>> edge_weights) {
  const DenseColumns columns(std::move(dense));
  without_gil([&] {
    engine::standalone_node2vec_regressor_fit(self, node_count, edges, optional_span(edge_weights), row_nodes, y,
                                              optional_span(row_targets), columns.get());
  });
}

std::vector<double> predict_node2vec(const Node2Vec& self, Ids row_nodes, OptionalIds row_targets, Dense dense) {
  const DenseColumns columns(std::move(dense));
  return without_gil([&] {
    return engine::standalone_node2vec_regressor_predict(self, row_nodes, optional_span(row_targets), columns.get());
  });
}

std::vector<Arg> fit_rows() { return {arg("row_nodes"), arg("y"), arg("row_targets") = none, arg("dense") = none}; }
std::vector<Arg> predict_rows() { return {arg("row_nodes"), arg("row_targets") = none, arg("dense") = none}; }

using C = engine::StandaloneBoosterConfig;

const Class<GraphSage> graphsage_class =
    Class<GraphSage>("StandaloneGraphSageRegressor")
        .constructor<&make_graphsage>(joined(std::vector<Arg>{arg("input_dim")},
                                             graphsage_training_arguments(6491827049810084062ULL),
                                             std::vector<Arg>{arg("add_self_loop") = Flag{true},
                                                              l2_regularization_argument()},
                                             booster_arguments(), std::vector<Arg>{arg("backend") = none}))
        .method<&fit_graphsage>("fit", joined(std::vector<Arg>{arg("node_features"), arg("edges")}, fit_rows()))
        .method<&predict_graphsage>("predict", joined(std::vector<Arg>{arg("node_features")}, predict_rows()))
        .method<&save_record_file<GraphSage, &engine::save_standalone_graphsage_regressor_file>>(
            "save_artifact_json", {arg("path")})
        .class_method<&load_record_file<&engine::load_standalone_graphsage_regressor_file>>("load_artifact_json",
                                                                                             {arg("path")})
        .getter<&GraphSage::booster_config, &C::backend>("backend");

const Class<Hetero> hetero_class =
    Class<Hetero>("StandaloneHeteroGraphSageRegressor")
        .constructor<&make_hetero>(joined(std::vector<Arg>{arg("input_dim"), arg("relation_count")},
                                          graphsage_training_arguments(944113506060168831ULL),
                                          std::vector<Arg>{l2_regularization_argument()}, booster_arguments(),
                                          std::vector<Arg>{arg("backend") = none}))
        .method<&fit_hetero>("fit", joined(std::vector<Arg>{arg("node_features"), arg("edges")}, fit_rows()))
        .method<&predict_hetero>("predict", joined(std::vector<Arg>{arg("node_features")}, predict_rows()))
        .method<&save_record_file<Hetero, &engine::save_standalone_hetero_graphsage_regressor_file>>(
            "save_artifact_json", {arg("path")})
        .class_method<&load_record_file<&engine::load_standalone_hetero_graphsage_regressor_file>>(
            "load_artifact_json", {arg("path")})
        .getter<&Hetero::booster_config, &C::backend>("backend");

const Class<HinSage> hinsage_class =
    Class<HinSage>("StandaloneHinSageRegressor")
        .constructor<&make_hinsage>(joined(
            std::vector<Arg>{arg("input_dim"), arg("node_type_count"), arg("edge_type_triples")},
            graphsage_training_arguments(11609406442174222900ULL),
            std::vector<Arg>{l2_regularization_argument(), arg("neighbor_samples") = none}, booster_arguments(),
            std::vector<Arg>{arg("backend") = none}))
        .method<&fit_hinsage>("fit", joined(std::vector<Arg>{arg("node_features"), arg("node_types"), arg("edges")},
                                            fit_rows()))
        .method<&predict_hinsage>("predict", joined(std::vector<Arg>{arg("node_features")}, predict_rows()))
        .method<&save_record_file<HinSage, &engine::save_standalone_hinsage_regressor_file>>("save_artifact_json",
                                                                                              {arg("path")})
        .class_method<&load_record_file<&engine::load_standalone_hinsage_regressor_file>>("load_artifact_json",
                                                                                           {arg("path")})
        .getter<&HinSage::booster_config, &C::backend>("backend");

const Class<Node2Vec> node2vec_class =
    Class<Node2Vec>("StandaloneNode2VecRegressor")
        .constructor<&make_node2vec>(
            joined(node2vec_arguments(), booster_arguments(), std::vector<Arg>{arg("backend") = none}))
        .method<&fit_node2vec>("fit", joined(std::vector<Arg>{arg("node_count"), arg("edges")}, fit_rows(),
                                             std::vector<Arg>{arg("edge_weights") = none}))
        .method<&predict_node2vec>("predict", predict_rows())
        .method<&save_record_file<Node2Vec, &engine::save_standalone_node2vec_regressor_file>>(
            "save_artifact_json", {arg("path")})
        .class_method<&load_record_file<&engine::load_standalone_node2vec_regressor_file>>("load_artifact_json",
                                                                                            {arg("path")})
        .getter<&Node2Vec::booster_config, &C::backend>("backend");

}  // namespace
}  // namespace graph_regressors_binding

const ClassDef& standalone_graphsage_regressor = graph_regressors_binding::graphsage_class;
const ClassDef& standalone_hetero_graphsage_regressor = graph_regressors_binding::hetero_class;
const ClassDef& standalone_hinsage_regressor = graph_regressors_binding::hinsage_class;
const ClassDef& standalone_node2vec_regressor = graph_regressors_binding::node2vec_class;

}  // namespace vantrel::py::neural

// StandaloneNeuralEmbeddingRegressor: an id-embedding table learned from the targets, each id's
// vector beside its dense columns, boosted trees on the rows. The engine record is the object's
// state; fits, predictions and files run without the interpreter lock, and a failed fit leaves
// the record as it was.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/neural/artifact/regressor_artifacts.hpp>
#include <vantrel/neural/standalone/embedding_regressor.hpp>

#include "neural/conversions.h"
#include "neural/neural.h"
#include "neural/standalone.h"

namespace vantrel::py::neural {
namespace embedding_regressor_binding {
namespace {

using Regressor = engine::StandaloneNeuralEmbeddingRegressor;

Regressor make_regressor(std::uint64_t dim, std::string fallback, std::optional<std::uint64_t> random_state,
                         double support_prior_strength, std::uint64_t n_estimators, double learning_rate,
                         std::uint64_t max_depth, std::uint64_t min_samples_leaf, double min_gain,
                         std::optional<std::string> backend) {
  const engine::ArtifactFallbackKind kind = parse_embedding_fallback(fallback, std::nullopt);
  return engine::new_standalone_embedding_regressor(
      dim, kind, random_state, support_prior_strength,
      booster_config(n_estimators, learning_rate, max_depth, min_samples_leaf, min_gain, backend));
}

void fit(Regressor& self, std::vector<std::uint64_t> ids, std::vector<double> y,
         std::optional<Rows<double>> dense) {
  const DenseColumns columns(std::move(dense));
  without_gil([&] { engine::standalone_embedding_regressor_fit(self, ids, y, columns.get()); });
}

std::vector<double> predict(const Regressor& self, std::vector<std::uint64_t> ids, std::optional<Rows<double>> dense) {
  const DenseColumns columns(std::move(dense));
  return without_gil([&] { return engine::standalone_embedding_regressor_predict(self, ids, columns.get()); });
}

using C = engine::StandaloneBoosterConfig;
const Class<Regressor> regressor_class =
    Class<Regressor>("StandaloneNeuralEmbeddingRegressor")
        .constructor<&make_regressor>({arg("dim"), arg("fallback") = "global_mean_vector", arg("random_state") = none,
                                       arg("support_prior_strength") = 1.0, arg("n_estimators") = 80,
                                       arg("learning_rate") = 0.07, arg("max_depth") = 4,
                                       arg("min_samples_leaf") = 2, arg("min_gain") = 0.0, arg("backend") = none})
        .method<&fit>("fit", {arg("ids"), arg("y"), arg("dense") = none})
        .method<&predict>("predict", {arg("ids"), arg("dense") = none})
        .getter<&Regressor::booster_config, &C::backend>("backend")
        .method<&save_record_file<Regressor, &engine::save_standalone_embedding_regressor_file>>("save_artifact_json",
                                                                                               {arg("path")})
        .class_method<&load_record_file<&engine::load_standalone_embedding_regressor_file>>("load_artifact_json",
                                                                                     {arg("path")});

}  // namespace
}  // namespace embedding_regressor_binding

const ClassDef& standalone_neural_embedding_regressor = embedding_regressor_binding::regressor_class;

}  // namespace vantrel::py::neural

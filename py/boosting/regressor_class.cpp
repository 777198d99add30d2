// The VantrelRegressor class: constructor, properties and method table.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <vantrel/core/booster/model.hpp>

#include "boosting/boosting.h"
#include "boosting/flag.h"
#include "boosting/json_getters.h"
#include "boosting/option_getters.h"
#include "boosting/options.h"
#include "boosting/regressor_methods.h"
#include "frame/binding.h"

namespace vantrel::py::boosting {
namespace {

RegressorState make_regressor(std::uint64_t n_estimators, double learning_rate, std::uint64_t max_depth,
                              std::uint64_t min_samples_leaf, double min_gain, std::string loss,
                              double quantile_alpha, double huber_delta, double log_offset,
                              std::optional<std::vector<std::string>> splitters, std::string leaf_predictor,
                              U64List linear_leaf_features, double l2_regularization,
                              double constant_l2_regularization, Flag fuzzy, double fuzzy_bandwidth,
                              std::string fuzzy_kernel, std::optional<std::uint64_t> n_threads,
                              std::optional<std::vector<std::int8_t>> monotonic_constraints,
                              U64List graph_indptr, U64List graph_indices,
                              std::optional<std::vector<double>> graph_weights, double graph_smoothing,
                              std::uint64_t graph_smoothing_iterations, std::string backend) {
  check_n_threads(n_threads);
  validate_booster_hyperparameters(n_estimators, min_samples_leaf, learning_rate, min_gain,
                                   l2_regularization, constant_l2_regularization, fuzzy_bandwidth,
                                   quantile_alpha, huber_delta, log_offset);
  check_max_depth(max_depth);
  parse_loss(loss, quantile_alpha, huber_delta, log_offset);
  std::vector<std::string> names = splitters ? std::move(*splitters) : std::vector<std::string>{"auto"};
  parse_splitters(names);
  parse_leaf_predictor(leaf_predictor);
  parse_fuzzy_kernel(fuzzy_kernel);
  GraphOptions graph{std::move(graph_indptr), std::move(graph_indices), std::move(graph_weights),
                     graph_smoothing, graph_smoothing_iterations};
  validate_graph_arguments(graph);

  RegressorState state;
  state.n_threads = n_threads;
  state.backend = std::move(backend);
  state.loss = std::move(loss);
  state.splitters = std::move(names);
  state.leaf_predictor = std::move(leaf_predictor);
  state.linear_leaf_features = linear_leaf_features ? std::move(*linear_leaf_features) : std::vector<std::uint64_t>{};
  state.fuzzy_kernel = std::move(fuzzy_kernel);
  state.monotonic_constraints = monotonic_constraints ? std::move(*monotonic_constraints) : std::vector<std::int8_t>{};
  state.graph = std::move(graph);
  state.n_estimators = n_estimators;
  state.learning_rate = learning_rate;
  state.max_depth = max_depth;
  state.min_samples_leaf = min_samples_leaf;
  state.min_gain = min_gain;
  state.quantile_alpha = quantile_alpha;
  state.huber_delta = huber_delta;
  state.log_offset = log_offset;
  state.l2_regularization = l2_regularization;
  state.constant_l2_regularization = constant_l2_regularization;
  state.fuzzy_bandwidth = fuzzy_bandwidth;
  state.fuzzy = fuzzy.value;
  return state;
}

std::string loss_of(const RegressorState& s) { return s.loss; }
double quantile_alpha_of(const RegressorState& s) { return s.quantile_alpha; }
double huber_delta_of(const RegressorState& s) { return s.huber_delta; }
double log_offset_of(const RegressorState& s) { return s.log_offset; }
std::string leaf_predictor_of(const RegressorState& s) { return s.leaf_predictor; }
std::vector<std::uint64_t> linear_leaf_features_of(const RegressorState& s) { return s.linear_leaf_features; }
double l2_regularization_of(const RegressorState& s) { return s.l2_regularization; }
double constant_l2_regularization_of(const RegressorState& s) { return s.constant_l2_regularization; }
bool fuzzy_of(const RegressorState& s) { return s.fuzzy; }
double fuzzy_bandwidth_of(const RegressorState& s) { return s.fuzzy_bandwidth; }
std::string fuzzy_kernel_of(const RegressorState& s) { return s.fuzzy_kernel; }
std::optional<std::uint64_t> n_threads_of(const RegressorState& s) { return s.n_threads; }
std::vector<std::int64_t> monotonic_constraints_of(const RegressorState& s) {
  return std::vector<std::int64_t>(s.monotonic_constraints.begin(), s.monotonic_constraints.end());
}
bool is_fitted_of(const RegressorState& s) { return s.model.has_value(); }
bool requires_sparse_sets_of(const RegressorState& s) {
  return s.model && core::model_requires_sparse_sets(*s.model);
}

const Class<RegressorState> regressor_class =
    Class<RegressorState>("VantrelRegressor")
        .doc("VantrelRegressor(n_estimators=100, learning_rate=0.05, max_depth=4, min_samples_leaf=20, "
             "min_gain=1e-8, loss=\"l2\", quantile_alpha=0.5, huber_delta=1.0, log_offset=1.0, "
             "splitters=None, leaf_predictor=\"constant\", linear_leaf_features=None, "
             "l2_regularization=1.0, constant_l2_regularization=0.0, fuzzy=False, fuzzy_bandwidth=0.0, "
             "fuzzy_kernel=\"linear\", n_threads=None, monotonic_constraints=None, graph_indptr=None, "
             "graph_indices=None, graph_weights=None, graph_smoothing=0.0, graph_smoothing_iterations=4, "
             "backend=\"cpu\")\n--\n\n")
        .constructor<&make_regressor>(
            {arg("n_estimators") = 100, arg("learning_rate") = 0.05, arg("max_depth") = 4,
             arg("min_samples_leaf") = 20, arg("min_gain") = 1e-8, arg("loss") = "l2",
             arg("quantile_alpha") = 0.5, arg("huber_delta") = 1.0, arg("log_offset") = 1.0,
             arg("splitters") = none, arg("leaf_predictor") = "constant",
             arg("linear_leaf_features") = none, arg("l2_regularization") = 1.0,
             arg("constant_l2_regularization") = 0.0, arg("fuzzy") = Flag{false},
             arg("fuzzy_bandwidth") = 0.0, arg("fuzzy_kernel") = "linear", arg("n_threads") = none,
             arg("monotonic_constraints") = none, arg("graph_indptr") = none,
             arg("graph_indices") = none, arg("graph_weights") = none, arg("graph_smoothing") = 0.0,
             arg("graph_smoothing_iterations") = 4, arg("backend") = "cpu"})
        .method<&regressor_fit>(
            "fit", "fit($self, x, y, sample_weight=None, sparse_sets=None, feature_schema_json=None)\n--\n\n",
            {arg("x"), arg("y"), arg("sample_weight") = none, arg("sparse_sets") = none,
             arg("feature_schema_json") = none})
        .method<&regressor_fit_arrays>(
            "fit_arrays",
            "fit_arrays($self, x, y, sample_weight=None, sparse_offsets=None, sparse_ids=None, "
            "feature_schema_json=None)\n--\n\n",
            {arg("x"), arg("y"), arg("sample_weight") = none, arg("sparse_offsets") = none,
             arg("sparse_ids") = none, arg("feature_schema_json") = none})
        .method<&regressor_fit_mixed>(
            "fit_mixed", "fit_mixed($self, x, y, sparse_sets, feature_schema_json=None, sample_weight=None)\n--\n\n",
            {arg("x"), arg("y"), arg("sparse_sets"), arg("feature_schema_json") = none,
             arg("sample_weight") = none})
        .method<&regressor_predict>("predict", "predict($self, x, sparse_sets=None)\n--\n\n",
                                    {arg("x"), arg("sparse_sets") = none})
        .method<&regressor_predict_arrays>(
            "predict_arrays", "predict_arrays($self, x, sparse_offsets=None, sparse_ids=None)\n--\n\n",
            {arg("x"), arg("sparse_offsets") = none, arg("sparse_ids") = none})
        .method<&regressor_predict_mixed>("predict_mixed", "predict_mixed($self, x, sparse_sets)\n--\n\n",
                                          {arg("x"), arg("sparse_sets")})
        .method<&regressor_predict_additive>("predict_additive",
                                             "predict_additive($self, x, sparse_sets=None)\n--\n\n",
                                             {arg("x"), arg("sparse_sets") = none})
        .method<&regressor_predict_additive_arrays>(
            "predict_additive_arrays",
            "predict_additive_arrays($self, x, sparse_offsets=None, sparse_ids=None)\n--\n\n",
            {arg("x"), arg("sparse_offsets") = none, arg("sparse_ids") = none})
        .method<&regressor_predict_feature_contributions_arrays>(
            "predict_feature_contributions_arrays",
            "predict_feature_contributions_arrays($self, x)\n--\n\n"
            "Return exact path-dependent TreeSHAP values followed by the base value.",
            {arg("x")})
        .method<&regressor_feature_contribution_base_value>("feature_contribution_base_value",
                                                            "feature_contribution_base_value($self)\n--\n\n")
        .method<&regressor_tree_shap_ensemble_json>(
            "tree_shap_ensemble_json",
            "tree_shap_ensemble_json($self)\n--\n\n"
            "Serialize the exact axis-tree ensemble accepted by SHAP's TreeExplainer.")
        .method<&regressor_save>("save", "save($self, path)\n--\n\n", {arg("path")})
        .method<&regressor_save_weights>("save_weights", "save_weights($self, path)\n--\n\n", {arg("path")})
        .static_method<&regressor_load>("load", "load(path)\n--\n\n", {arg("path")})
        .static_method<&regressor_load_weights>("load_weights", "load_weights(path)\n--\n\n", {arg("path")})
        .getter<&backend_of<RegressorState>>("backend")
        .getter<&selected_backend_of<RegressorState>>("selected_backend")
        .getter<&n_estimators_of<RegressorState>>("n_estimators")
        .getter<&learning_rate_of<RegressorState>>("learning_rate")
        .getter<&max_depth_of<RegressorState>>("max_depth")
        .getter<&min_samples_leaf_of<RegressorState>>("min_samples_leaf")
        .getter<&min_gain_of<RegressorState>>("min_gain")
        .getter<&splitters_of<RegressorState>>("splitters")
        .getter<&loss_of>("loss")
        .getter<&quantile_alpha_of>("quantile_alpha")
        .getter<&huber_delta_of>("huber_delta")
        .getter<&log_offset_of>("log_offset")
        .getter<&leaf_predictor_of>("leaf_predictor")
        .getter<&linear_leaf_features_of>("linear_leaf_features")
        .getter<&l2_regularization_of>("l2_regularization")
        .getter<&constant_l2_regularization_of>("constant_l2_regularization")
        .getter<&fuzzy_of>("fuzzy")
        .getter<&fuzzy_bandwidth_of>("fuzzy_bandwidth")
        .getter<&fuzzy_kernel_of>("fuzzy_kernel")
        .getter<&n_threads_of>("n_threads")
        .getter<&monotonic_constraints_of>("monotonic_constraints")
        .getter<&graph_indptr_of<RegressorState>>("graph_indptr")
        .getter<&graph_indices_of<RegressorState>>("graph_indices")
        .getter<&graph_weights_of<RegressorState>>("graph_weights")
        .getter<&graph_smoothing_of<RegressorState>>("graph_smoothing")
        .getter<&graph_smoothing_iterations_of<RegressorState>>("graph_smoothing_iterations")
        .getter<&is_fitted_of>("is_fitted")
        .getter<&feature_count_of<RegressorState>>("feature_count")
        .getter<&requires_sparse_sets_of>("requires_sparse_sets")
        .getter<&feature_schema_json_of<RegressorState>>("feature_schema_json")
        .getter<&metadata_json_of<RegressorState>>("metadata_json")
        .getter<&training_config_json_of<RegressorState>>("training_config_json")
        .getter<&training_history_json_of<RegressorState>>("training_history_json");

}  // namespace

const ClassDef& vantrel_regressor = regressor_class;

}  // namespace vantrel::py::boosting

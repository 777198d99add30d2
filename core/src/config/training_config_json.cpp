#include "vantrel/core/config/training_config_json.hpp"

#include <cmath>

namespace vantrel::core {

namespace {

json::Value number(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(nullptr); }

json::Value single_key(std::string_view key, json::Value value) {
  json::Object object;
  object.emplace(std::string(key), std::move(value));
  return object;
}

template <class T>
json::Value integer_list(const std::vector<T>& values) {
  json::Array array;
  array.reserve(values.size());
  for (const T& v : values) array.emplace_back(v);
  return array;
}

}  // namespace

json::Value huber_loss_config_to_json_value(const HuberLossConfig& config) { return single_key("delta", number(config.delta)); }
json::Value log_l2_loss_config_to_json_value(const LogL2LossConfig& config) {
  return single_key("offset", number(config.offset));
}
json::Value quantile_loss_config_to_json_value(const QuantileLossConfig& config) {
  return single_key("alpha", number(config.alpha));
}

json::Value loss_config_to_json_value(const LossConfig& loss) {
  switch (loss.kind()) {
    case LossKind::L2: return "L2";
    case LossKind::L1: return "L1";
    case LossKind::Huber: return single_key("Huber", huber_loss_config_to_json_value(std::get<HuberLossConfig>(loss.form)));
    case LossKind::LogL2: return single_key("LogL2", log_l2_loss_config_to_json_value(std::get<LogL2LossConfig>(loss.form)));
    case LossKind::Quantile:
      return single_key("Quantile", quantile_loss_config_to_json_value(std::get<QuantileLossConfig>(loss.form)));
  }
  return "L2";
}

json::Value leaf_predictor_to_json_value(LeafPredictorKind kind) { return std::string(leaf_predictor_name(kind)); }

json::Value splitter_kind_to_json_value(const SplitterKind& kind) {
  switch (kind.tag) {
    case SplitterTag::AxisHistogram: return single_key("AxisHistogram", single_key("bins", kind.bins));
    case SplitterTag::Periodic: return single_key("Periodic", single_key("period", number(kind.period)));
    default: return std::string(splitter_tag_name(kind.tag));
  }
}

json::Value csr_graph_to_json_value(const CsrGraph& graph) {
  json::Object object;
  object.emplace("node_count", graph.node_count);
  object.emplace("indptr", integer_list(graph.indptr));
  object.emplace("indices", integer_list(graph.indices));
  json::Array weights;
  weights.reserve(graph.weights.size());
  for (double w : graph.weights) weights.push_back(number(w));
  object.emplace("weights", std::move(weights));
  return object;
}

json::Value training_config_to_json_value(const TrainingConfig& config) {
  json::Object object;
  object.emplace("n_estimators", config.n_estimators);
  object.emplace("learning_rate", number(config.learning_rate));
  object.emplace("max_depth", config.max_depth);
  object.emplace("min_samples_leaf", config.min_samples_leaf);
  object.emplace("min_gain", number(config.min_gain));
  json::Array splitters;
  for (const auto& s : config.splitters) splitters.push_back(splitter_kind_to_json_value(s));
  object.emplace("splitters", std::move(splitters));
  object.emplace("leaf_predictor", leaf_predictor_to_json_value(config.leaf_predictor));
  object.emplace("linear_leaf_features", integer_list(config.linear_leaf_features));
  object.emplace("linear_lambda_l2", number(config.linear_lambda_l2));
  object.emplace("constant_lambda_l2", number(config.constant_lambda_l2));
  object.emplace("fuzzy", config.fuzzy);
  object.emplace("fuzzy_bandwidth", number(config.fuzzy_bandwidth));
  object.emplace("fuzzy_kernel", std::string(fuzzy_kernel_name(config.fuzzy_kernel)));
  object.emplace("loss", loss_config_to_json_value(config.loss));
  json::Array monotonic;
  for (std::int8_t m : config.monotonic_constraints) monotonic.emplace_back(static_cast<std::int64_t>(m));
  object.emplace("monotonic_constraints", std::move(monotonic));
  json::Array groups;
  for (const auto& group : config.interaction_constraints) groups.push_back(integer_list(group));
  object.emplace("interaction_constraints", std::move(groups));
  if (config.graph_split_regularization) {
    json::Object reg;
    reg.emplace("graph", csr_graph_to_json_value(config.graph_split_regularization->graph));
    reg.emplace("lambda", number(config.graph_split_regularization->lambda));
    object.emplace("graph_split_regularization", std::move(reg));
  } else {
    object.emplace("graph_split_regularization", nullptr);
  }
  if (config.graph_leaf_smoothing) {
    json::Object smoothing;
    smoothing.emplace("graph", csr_graph_to_json_value(config.graph_leaf_smoothing->graph));
    smoothing.emplace("lambda", number(config.graph_leaf_smoothing->lambda));
    smoothing.emplace("iterations", config.graph_leaf_smoothing->iterations);
    object.emplace("graph_leaf_smoothing", std::move(smoothing));
  } else {
    object.emplace("graph_leaf_smoothing", nullptr);
  }
  return object;
}

}  // namespace vantrel::core

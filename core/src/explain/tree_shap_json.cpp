#include "vantrel/core/explain/tree_shap_json.hpp"

#include <cstdint>
#include <vector>

#include "vantrel/core/error.hpp"

namespace vantrel::core {

namespace {

struct ShapArrays {
  std::vector<std::int64_t> children_left, children_right, children_default, features;
  std::vector<double> thresholds, values, node_sample_weight;
};

std::size_t flatten_tree_for_shap(const Node& node, double learning_rate, ShapArrays& a) {
  const std::size_t id = a.children_left.size();
  a.children_left.push_back(-1);
  a.children_right.push_back(-1);
  a.children_default.push_back(-1);
  a.features.push_back(-1);
  a.thresholds.push_back(0.0);
  a.values.push_back(0.0);
  if (const auto* leaf = node.as<Node::Leaf>()) {
    a.values[id] = learning_rate * leaf->value;
    a.node_sample_weight.push_back(leaf->sample_weight_sum);
    return id;
  }
  const auto* branch = node.as<Node::Branch>();
  const auto* axis = branch ? branch->split.as<Split::Axis>() : nullptr;
  if (axis == nullptr) throw_invalid_input("TreeSHAP feature export requires axis-aligned splits and constant leaves");
  a.features[id] = static_cast<std::int64_t>(axis->feature);
  a.thresholds[id] = axis->threshold;
  a.node_sample_weight.push_back(branch->sample_weight_sum);
  const auto left = static_cast<std::int64_t>(flatten_tree_for_shap(*branch->left, learning_rate, a));
  const auto right = static_cast<std::int64_t>(flatten_tree_for_shap(*branch->right, learning_rate, a));
  a.children_left[id] = left;
  a.children_right[id] = right;
  a.children_default[id] = axis->missing_goes_left ? left : right;
  return id;
}

template <class T>
json::Value array_of(const std::vector<T>& values) {
  json::Array out;
  out.reserve(values.size());
  for (const T& v : values) out.emplace_back(v);
  return out;
}

}  // namespace

json::Value tree_shap_tree_json(const Tree& tree, double learning_rate) {
  ShapArrays a;
  flatten_tree_for_shap(tree.root, learning_rate, a);
  json::Array values;
  values.reserve(a.values.size());
  for (const double v : a.values) values.emplace_back(json::Array{json::Value(v)});
  json::Object object;
  object.emplace("children_left", array_of(a.children_left));
  object.emplace("children_right", array_of(a.children_right));
  object.emplace("children_default", array_of(a.children_default));
  object.emplace("features", array_of(a.features));
  object.emplace("thresholds", array_of(a.thresholds));
  object.emplace("values", std::move(values));
  object.emplace("node_sample_weight", array_of(a.node_sample_weight));
  return object;
}

json::Value tree_shap_ensemble_json_impl(const Model& model) {
  if (model.prediction_transform != PredictionTransform::Identity) {
    throw_invalid_input("TreeSHAP export requires an identity prediction transform");
  }
  json::Array trees;
  trees.reserve(model.trees.size());
  for (const Tree& tree : model.trees) trees.push_back(tree_shap_tree_json(tree, model.learning_rate));
  json::Object object;
  object.emplace("base_offset", model.init_prediction);
  object.emplace("tree_output", "raw_value");
  object.emplace("trees", std::move(trees));
  return object;
}

}  // namespace vantrel::core

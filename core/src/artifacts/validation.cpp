// Checks of models read back from artifacts. The readers check forms and types only; prediction
// indexes rows, sparse-set columns and per-class arrays with the indices a model carries, so a
// hand-edited or corrupted file must be refused here, before any of that runs. (Doubles need no
// check: JSON cannot carry a non-finite number and the readers refuse null.)

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "vantrel/core/artifacts/artifacts.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/core/graph_regularization.hpp"

namespace vantrel::core {

namespace {

struct FeatureLimits {
  std::size_t dense = 0;
  // Sparse-set columns, known only from a feature schema that covers the dense features.
  std::optional<std::size_t> sparse;
};

FeatureLimits limits_of(std::size_t feature_count, const std::optional<FeatureSchema>& schema) {
  FeatureLimits limits{feature_count, std::nullopt};
  if (schema && !schema->kinds.empty() && schema->kinds.size() >= feature_count) {
    limits.sparse = schema->kinds.size() - feature_count;
  }
  return limits;
}

[[noreturn]] void refuse(const std::string& where, const std::string& what) {
  throw_invalid_input(where + ": " + what);
}

void check_dense(std::size_t feature, const FeatureLimits& limits, const std::string& where, const char* field) {
  if (feature >= limits.dense) {
    refuse(where, std::string("split ") + field + " " + std::to_string(feature) + " is not below feature_count " +
                      std::to_string(limits.dense));
  }
}

void check_split(const Split& split, const FeatureLimits& limits, const std::string& where) {
  const Split* current = &split;
  while (const auto* fuzzy = current->as<Split::Fuzzy>()) current = fuzzy->base.get();
  std::visit(
      [&](const auto& form) {
        using F = std::decay_t<decltype(form)>;
        if constexpr (std::is_same_v<F, Split::Axis> || std::is_same_v<F, Split::PeriodicInterval> ||
                      std::is_same_v<F, Split::SparseSetContainsAny>) {
          check_dense(form.feature, limits, where, "feature");
        } else if constexpr (std::is_same_v<F, Split::Diagonal2D> || std::is_same_v<F, Split::Gaussian2D>) {
          check_dense(form.x_feature, limits, where, "x_feature");
          check_dense(form.y_feature, limits, where, "y_feature");
        } else if constexpr (std::is_same_v<F, Split::SparseListContainsAny>) {
          if (limits.sparse && form.sparse_feature >= *limits.sparse) {
            refuse(where, "split sparse_feature " + std::to_string(form.sparse_feature) +
                              " is not below the model's " + std::to_string(*limits.sparse) + " sparse-set columns");
          }
        }
      },
      current->form);
}

void check_tree(const Tree& tree, const FeatureLimits& limits, const std::string& where) {
  std::vector<const Node*> stack{&tree.root};
  while (!stack.empty()) {
    const Node* node = stack.back();
    stack.pop_back();
    if (const auto* linear = node->as<Node::LinearLeaf>()) {
      for (std::size_t f : linear->model.features) {
        if (f >= limits.dense) {
          refuse(where, "linear leaf feature " + std::to_string(f) + " is not below feature_count " +
                            std::to_string(limits.dense));
        }
      }
    } else if (const auto* branch = node->as<Node::Branch>()) {
      check_split(branch->split, limits, where);
      stack.push_back(branch->right.get());
      stack.push_back(branch->left.get());
    }
  }
}

void check_trees(const std::vector<Tree>& trees, const FeatureLimits& limits) {
  for (std::size_t i = 0; i < trees.size(); ++i) check_tree(trees[i], limits, "tree " + std::to_string(i));
}

// Stored graphs skipped the checks a graph built from arguments gets; whatever later walks them
// (a refit from the stored options, leaf smoothing) relies on these invariants.
void check_graph(const CsrGraph& graph, double lambda, const char* field) {
  const std::string where = std::string("training_config.") + field;
  try {
    (void)build_csr_graph(graph.node_count, graph.indptr, graph.indices, graph.weights);
  } catch (const ModelError& error) {
    refuse(where, error.message());
  }
  if (!(lambda >= 0.0)) refuse(where, "lambda must be finite and non-negative");
}

template <class Config>
void check_leaf_smoothing(const std::optional<Config>& config) {
  if (config && config->graph_leaf_smoothing) {
    check_graph(config->graph_leaf_smoothing->graph, config->graph_leaf_smoothing->lambda, "graph_leaf_smoothing");
  }
}

}  // namespace

void validate_model(const Model& model) {
  check_trees(model.trees, limits_of(model.feature_count, model.feature_schema));
  check_leaf_smoothing(model.training_config);
  if (model.training_config && model.training_config->graph_split_regularization) {
    const auto& g = *model.training_config->graph_split_regularization;
    check_graph(g.graph, g.lambda, "graph_split_regularization");
  }
}

void validate_classifier_model(const ClassifierModel& model) {
  const std::size_t classes = model.class_values.size();
  std::size_t outputs = 1;
  if (model.objective == ClassificationObjective::BinaryLogLoss) {
    if (classes != 2) {
      throw_invalid_input("a BinaryLogLoss classifier model needs 2 class_values, found " + std::to_string(classes));
    }
  } else {
    if (classes < 2) {
      throw_invalid_input("a MulticlassLogLoss classifier model needs at least 2 class_values, found " +
                          std::to_string(classes));
    }
    outputs = classes;
  }
  if (model.init_margins.size() != outputs) {
    throw_invalid_input("classifier model has " + std::to_string(model.init_margins.size()) +
                        " init_margins, expected " + std::to_string(outputs));
  }
  const FeatureLimits limits = limits_of(model.feature_count, model.feature_schema);
  for (std::size_t r = 0; r < model.trees.size(); ++r) {
    if (model.trees[r].size() != outputs) {
      throw_invalid_input("classifier round " + std::to_string(r) + " has " + std::to_string(model.trees[r].size()) +
                          " trees, expected " + std::to_string(outputs));
    }
    for (std::size_t k = 0; k < outputs; ++k) {
      check_tree(model.trees[r][k], limits, "round " + std::to_string(r) + ", tree " + std::to_string(k));
    }
  }
  check_leaf_smoothing(model.training_config);
}

void validate_ranker_model(const RankerModel& model) {
  check_trees(model.trees, limits_of(model.feature_count, model.feature_schema));
  check_leaf_smoothing(model.training_config);
}

void validate_quantile_set(const QuantileRegressorSet& set) {
  if (!set.models.empty() && set.models.size() != set.quantiles.size()) {
    throw_invalid_input("quantile regressor set has " + std::to_string(set.quantiles.size()) + " quantiles but " +
                        std::to_string(set.models.size()) + " models");
  }
  for (std::size_t i = 0; i < set.models.size(); ++i) {
    try {
      validate_model(set.models[i]);
    } catch (const ModelError& error) {
      throw_invalid_input("model " + std::to_string(i) + ": " + error.message());
    }
  }
}

}  // namespace vantrel::core

#include "artifacts/writability.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantrel/core/artifacts/artifacts.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/json/error.hpp"

namespace vantrel::core::artifact_detail {

namespace {

std::string non_finite_text(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "inf" : "-inf";
}

// Why a model is checked: before it is written, or as a fit returns it.
enum class Purpose { Write, Fit };

// Collects nothing: it stops at the first value that cannot be written.
class Checker {
 public:
  explicit Checker(std::string where, Purpose purpose = Purpose::Write)
      : where_(std::move(where)), purpose_(purpose) {}

  void number(double v, std::string_view field) const {
    if (std::isfinite(v)) return;
    const std::string place = "`" + std::string(field) + "` = " + non_finite_text(v) + " in " + where_;
    if (purpose_ == Purpose::Fit) {
      throw_invalid_input("the fit overflowed double precision (" + place +
                          "): sample weights, targets or learning_rate are too large");
    }
    throw json::custom_error("cannot write " + place +
                             ": JSON has no form for a non-finite number, so the artifact could not be read back");
  }
  void numbers(const std::vector<double>& values, std::string_view field) const {
    for (double v : values) number(v, field);
  }

  void graph(const CsrGraph& g, std::string_view field) const {
    numbers(g.weights, std::string(field) + ".graph.weights");
  }

  void loss(const LossConfig& loss) const {
    std::visit(
        [&](const auto& form) {
          using F = std::decay_t<decltype(form)>;
          if constexpr (std::is_same_v<F, HuberLossConfig>) number(form.delta, "loss.delta");
          if constexpr (std::is_same_v<F, LogL2LossConfig>) number(form.offset, "loss.offset");
          if constexpr (std::is_same_v<F, QuantileLossConfig>) number(form.alpha, "loss.alpha");
        },
        loss.form);
  }

  void tree_options(const TreeOptions& c) const {
    number(c.learning_rate, "learning_rate");
    number(c.min_gain, "min_gain");
    for (const SplitterKind& s : c.splitters) {
      if (s.is(SplitterTag::Periodic)) number(s.period, "splitters.period");
    }
    number(c.linear_lambda_l2, "linear_lambda_l2");
    number(c.constant_lambda_l2, "constant_lambda_l2");
    number(c.fuzzy_bandwidth, "fuzzy_bandwidth");
  }

  // The tree options and the graph leaf smoothing every training-configuration record carries.
  template <class Config>
  void tree_settings(const Config& c) const {
    tree_options(c);
    if (c.graph_leaf_smoothing) {
      graph(c.graph_leaf_smoothing->graph, "graph_leaf_smoothing");
      number(c.graph_leaf_smoothing->lambda, "graph_leaf_smoothing.lambda");
    }
  }

  void history(const std::vector<TrainingMetric>& history) const {
    for (const TrainingMetric& m : history) number(m.value, "value");
  }

  // Finite values everywhere in the tree, and no container nested deeper than the readers take.
  // The walk keeps its own stack: the tree may be deeper than the call stack could follow.
  void tree(const Tree& tree, int tree_level) const {
    struct Pending {
      const Node* node;
      int level;  // nesting level of the node's record
    };
    std::vector<Pending> stack{{&tree.root, tree_level + 2}};
    int deepest = tree_level;
    while (!stack.empty()) {
      const Pending item = stack.back();
      stack.pop_back();
      if (const auto* leaf = item.node->as<Node::Leaf>()) {
        number(leaf->value, "value");
        number(leaf->sample_weight_sum, "sample_weight_sum");
        number(leaf->training_loss, "training_loss");
        deepest = std::max(deepest, item.level);
      } else if (const auto* linear = item.node->as<Node::LinearLeaf>()) {
        number(linear->model.intercept, "intercept");
        numbers(linear->model.coefficients, "coefficients");
        number(linear->sample_weight_sum, "sample_weight_sum");
        number(linear->training_loss, "training_loss");
        deepest = std::max(deepest, item.level + 2);  // the model object, then its lists
      } else if (const auto* branch = item.node->as<Node::Branch>()) {
        number(branch->gain, "gain");
        number(branch->sample_weight_sum, "sample_weight_sum");
        deepest = std::max(deepest, split(branch->split, item.level + 1));
        stack.push_back({branch->right.get(), item.level + 2});
        stack.push_back({branch->left.get(), item.level + 2});
      }
    }
    if (deepest > max_nesting_level) {
      throw json::custom_error("cannot write " + where_ + ": it would nest " + std::to_string(deepest) +
                               " levels deep and readers accept at most " + std::to_string(max_nesting_level) +
                               ", so the artifact could not be read back (trees may be at most " +
                               std::to_string(max_artifact_tree_depth) + " levels deep)");
    }
  }

 private:
  // Checks a split whose variant object is at `wrapper`; returns the deepest level it reaches.
  int split(const Split& s, int wrapper) const {
    const Split* current = &s;
    int deepest = wrapper;
    while (true) {
      const int record = wrapper + 1;
      deepest = std::max(deepest, record);
      if (const auto* f = current->as<Split::Fuzzy>()) {
        number(f->bandwidth, "bandwidth");
        current = f->base.get();
        wrapper = record + 1;
        continue;
      }
      std::visit(
          [&](const auto& form) {
            using F = std::decay_t<decltype(form)>;
            if constexpr (std::is_same_v<F, Split::Axis>) {
              number(form.threshold, "threshold");
            } else if constexpr (std::is_same_v<F, Split::Diagonal2D>) {
              number(form.normal_x, "normal_x");
              number(form.normal_y, "normal_y");
              number(form.threshold, "threshold");
            } else if constexpr (std::is_same_v<F, Split::Gaussian2D>) {
              number(form.center_x, "center_x");
              number(form.center_y, "center_y");
              number(form.radius, "radius");
            } else if constexpr (std::is_same_v<F, Split::PeriodicInterval>) {
              number(form.period, "period");
              number(form.start, "start");
              number(form.end, "end");
            } else if constexpr (std::is_same_v<F, Split::SparseSetContainsAny> ||
                                 std::is_same_v<F, Split::SparseListContainsAny>) {
              deepest = std::max(deepest, record + 1);  // the ids list
            }
          },
          current->form);
      return deepest;
    }
  }

  std::string where_;
  Purpose purpose_;
};

void check_config(const TrainingConfigMetadata& c) {
  const Checker check("the training configuration");
  check.tree_settings(c);
  check.loss(c.loss);
  if (c.graph_split_regularization) {
    check.graph(c.graph_split_regularization->graph, "graph_split_regularization");
    check.number(c.graph_split_regularization->lambda, "graph_split_regularization.lambda");
  }
}

void check_config(const ClassifierTrainingConfigMetadata& c) {
  const Checker check("the training configuration");
  check.tree_settings(c);
  check.numbers(c.class_weights, "class_weights");
}

void check_config(const RankerTrainingConfigMetadata& c) { Checker("the training configuration").tree_settings(c); }

template <class M>
void check_common(const M& model, const Checker& check, Purpose purpose = Purpose::Write) {
  check.number(model.learning_rate, "learning_rate");
  if (model.training_config) check_config(*model.training_config);
  Checker("the training history", purpose).history(model.training_history);
}

void check_model(const Model& model, int tree_level, Purpose purpose) {
  const Checker check("the model", purpose);
  check.number(model.init_prediction, "init_prediction");
  check_common(model, check, purpose);
  for (std::size_t i = 0; i < model.trees.size(); ++i) {
    Checker("tree " + std::to_string(i), purpose).tree(model.trees[i], tree_level);
  }
}

}  // namespace

void check_writable(const Model& model, int tree_level) { check_model(model, tree_level, Purpose::Write); }

void check_writable(const ClassifierModel& model, int tree_level) {
  const Checker check("the classifier model");
  check.numbers(model.init_margins, "init_margins");
  check.numbers(model.class_values, "class_values");
  check_common(model, check);
  for (std::size_t r = 0; r < model.trees.size(); ++r) {
    for (std::size_t k = 0; k < model.trees[r].size(); ++k) {
      Checker("round " + std::to_string(r) + ", tree " + std::to_string(k)).tree(model.trees[r][k], tree_level);
    }
  }
}

void check_writable(const RankerModel& model, int tree_level) {
  const Checker check("the ranker model");
  check.number(model.init_score, "init_score");
  check_common(model, check);
  for (std::size_t i = 0; i < model.trees.size(); ++i) {
    Checker("tree " + std::to_string(i)).tree(model.trees[i], tree_level);
  }
}

void check_writable(const QuantileRegressorSet& set) {
  Checker("the quantile set").numbers(set.quantiles, "quantiles");
  for (const Model& model : set.models) check_writable(model, tree_level_in_quantile_set);
}

void check_writable(const CategoricalEncoder& encoder) {
  for (const CategoricalColumnEncoder& column : encoder.columns) {
    const Checker check("column " + std::to_string(column.index) + " of the categorical encoder");
    for (const auto& [category, value] : column.mapping) check.number(value, "mapping");
    check.number(column.unknown_value, "unknown_value");
    if (column.smoothing) check.number(*column.smoothing, "smoothing");
  }
}

}  // namespace vantrel::core::artifact_detail

namespace vantrel::core {

void check_fitted_model_is_finite(const Model& model) {
  artifact_detail::check_model(model, artifact_detail::tree_level_in_model_document, artifact_detail::Purpose::Fit);
}

}  // namespace vantrel::core

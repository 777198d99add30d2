#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "booster/classifier_accelerator.hpp"
#include "booster/packed_trees.hpp"
#include "vantrel/core/booster/backend.hpp"
#include "vantrel/core/booster/classifier.hpp"
#include "vantrel/core/booster/classifier_kernels.hpp"
#include "vantrel/core/booster/predict.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/core/tree/routing.hpp"

namespace vantrel::core {

namespace {

std::size_t output_width(const ClassifierModel& model) {
  return model.objective == ClassificationObjective::BinaryLogLoss ? 1 : model.class_values.size();
}

template <class Row>
std::vector<Row> rows_in_parallel(std::size_t n, const std::function<Row(std::size_t)>& row) {
  std::vector<Row> out(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1024), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) out[i] = row(i);
  });
  return out;
}

// A model read from a hand-edited file may not have the shape its objective implies; it is refused
// before any row is routed.
void check_model_shape(const ClassifierModel& model) {
  const std::size_t width = output_width(model);
  const bool binary = model.objective == ClassificationObjective::BinaryLogLoss;
  bool ok = width > 0 && model.init_margins.size() == width && (!binary || model.class_values.size() == 2);
  for (const auto& round : model.trees) ok = ok && round.size() == width;
  if (!ok) {
    throw_invalid_input("classifier model must hold " + std::to_string(width) + " initial margins and " +
                        std::to_string(width) + " trees per round for its " + std::to_string(model.class_values.size()) +
                        " class values");
  }
}

bool row_exceeds_cpu_limit(std::size_t rows, std::size_t rounds, std::size_t width) {
  const unsigned __int128 product = static_cast<unsigned __int128>(rows) * (rounds + 1) * width * width;
  return product > 16383;
}

std::optional<BackendSelection> recorded_backend(const ClassifierModel& model) {
  if (!model.training_config || !model.training_config->backend) return std::nullopt;
  return model.training_config->backend;
}

}  // namespace

bool classifier_requires_sparse_sets(const ClassifierModel& model) {
  return classifier_requires_sparse_sets(std::span<const std::vector<Tree>>(model.trees));
}

void check_classifier_input(const ClassifierModel& model, const Dataset& dataset) {
  if (dataset.cols() != model.feature_count) {
    throw_invalid_input("X has " + std::to_string(dataset.cols()) + " features, but model expects " +
                        std::to_string(model.feature_count));
  }
  if (!dataset.has_sparse_sets() && classifier_requires_sparse_sets(model)) {
    throw_invalid_input("prediction requires sparse_sets for a model with list-valued sparse splits");
  }
  check_model_shape(model);
}

std::vector<double> row_margins(const ClassifierModel& model, const Dataset& dataset, std::size_t row) {
  std::vector<double> margins = model.init_margins;
  for (const auto& round : model.trees) {
    for (std::size_t k = 0; k < round.size(); ++k) {
      margins[k] = margins[k] + evaluate_node_dataset(round[k].root, dataset, row) * model.learning_rate;
    }
  }
  return margins;
}

namespace {

// Each class's trees in round order, packed for the lockstep walk, or nothing when some tree is not
// made of axis branches and constant leaves (or names a column the rows do not have).
std::optional<std::vector<std::vector<detail::PackedTree>>> packed_class_trees(const ClassifierModel& model,
                                                                              std::size_t width, std::size_t cols) {
  std::vector<std::vector<detail::PackedTree>> out(width);
  std::vector<FlatTree> flat(model.trees.size());
  for (std::size_t k = 0; k < width; ++k) {
    for (std::size_t r = 0; r < model.trees.size(); ++r) {
      auto compiled = flatten_tree(model.trees[r][k].root);
      if (!compiled) return std::nullopt;
      flat[r] = std::move(*compiled);
    }
    auto packed = detail::pack_flat_trees(flat, cols);
    if (!packed) return std::nullopt;
    out[k] = std::move(*packed);
  }
  return out;
}

// Row-major margins of every row: init margin + tree output * learning rate, tree by tree in round
// order for each class, as row_margins forms them (the packed walk reaches the same leaves and only
// changes the loop order).
std::vector<double> cpu_margin_matrix(const ClassifierModel& model, const Dataset& dataset) {
  const std::size_t width = output_width(model);
  const std::size_t n = dataset.rows();
  const std::size_t cols = dataset.cols();
  const double lr = model.learning_rate;
  std::vector<double> out(n * width);
  const auto packed = dataset.has_sparse_sets() ? std::nullopt : packed_class_trees(model, width, cols);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1024), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      for (std::size_t k = 0; k < width; ++k) out[i * width + k] = model.init_margins[k];
    }
    if (packed) {
      for (std::size_t k = 0; k < width; ++k) {
        detail::add_tree_leaves((*packed)[k], dataset.values().data(), cols, r.begin(), r.end(), lr, out.data() + k,
                                width);
      }
      return;
    }
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      double* m = out.data() + i * width;
      for (const auto& round : model.trees) {
        for (std::size_t k = 0; k < width; ++k) m[k] = m[k] + evaluate_node_dataset(round[k].root, dataset, i) * lr;
      }
    }
  });
  return out;
}

std::vector<std::vector<double>> split_rows(std::span<const double> matrix, std::size_t rows, std::size_t width) {
  return rows_in_parallel<std::vector<double>>(rows, [&](std::size_t i) {
    const double* row = matrix.data() + i * width;
    return std::vector<double>(row, row + width);
  });
}

std::vector<std::vector<double>> cpu_margins(const ClassifierModel& model, const Dataset& dataset) {
  return split_rows(cpu_margin_matrix(model, dataset), dataset.rows(), output_width(model));
}

// Whether the margins of this prediction are formed on the CPU.
bool margins_on_cpu(const ClassifierModel& model, const Dataset& dataset, const BackendSelection& selection) {
  const std::size_t rounds = model.trees.size();
  return selection.selected == "cpu" || rounds == 0 || !row_exceeds_cpu_limit(dataset.rows(), rounds, output_width(model));
}

}  // namespace

std::vector<std::vector<double>> compute_classifier_margins(const ClassifierModel& model, const Dataset& dataset) {
  if (const auto backend = recorded_backend(model)) return compute_classifier_margins_accelerated(model, dataset, *backend);
  check_classifier_input(model, dataset);
  return cpu_margins(model, dataset);
}

std::vector<std::vector<double>> compute_classifier_margins_accelerated(const ClassifierModel& model,
                                                                        const Dataset& dataset,
                                                                        const BackendSelection& selection) {
  check_classifier_input(model, dataset);
  if (margins_on_cpu(model, dataset, selection)) return cpu_margins(model, dataset);
  return classifier_dense_margins(model, dataset, selection);
}

std::vector<std::vector<double>> classifier_dense_margins(const ClassifierModel& model, const Dataset& dataset,
                                                          const BackendSelection& selection) {
  check_classifier_input(model, dataset);
  const std::size_t rounds = model.trees.size();
  const std::size_t width = output_width(model);
  const std::size_t n = dataset.rows();
  const std::size_t inputs = (rounds + 1) * width;
  auto features = accel::Matrix<float>::filled(n, inputs);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1024), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t i = range.begin(); i < range.end(); ++i) {
      const std::span<float> row = features.row(i);
      for (std::size_t k = 0; k < width; ++k) row[k] = static_cast<float>(model.init_margins[k]);
      for (std::size_t r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < width; ++k) {
          row[(r + 1) * width + k] =
              static_cast<float>(model.learning_rate * evaluate_node_dataset(model.trees[r][k].root, dataset, i));
        }
      }
    }
  });
  std::vector<float> weights(inputs * width, 0.0f);
  for (std::size_t i = 0; i <= rounds; ++i) {
    for (std::size_t k = 0; k < width; ++k) weights[(i * width + k) * width + k] = 1.0f;
  }
  const std::vector<float> biases(width, 0.0f);
  const auto outputs = classifier_bridge::dense_layer(selection, features.view(), weights, biases);
  std::vector<std::vector<double>> margins(n, std::vector<double>(width));
  for (std::size_t i = 0; i < n; ++i) {
    const auto out = outputs.row(i);
    for (std::size_t k = 0; k < width; ++k) margins[i][k] = out[k];
  }
  return margins;
}

namespace {

std::size_t probability_width(ScoreTransform transform, std::size_t margins) {
  return transform == ScoreTransform::Sigmoid ? 2 : margins;
}

// One row's probabilities from its margins z, into p[0 .. probability_width).
void write_probabilities(ScoreTransform transform, std::span<const double> z, double* p) {
  switch (transform) {
    case ScoreTransform::Identity:
      std::copy(z.begin(), z.end(), p);
      return;
    case ScoreTransform::Sigmoid: {
      const double s = sigmoid(z.empty() ? 0.0 : z[0]);
      p[0] = 1.0 - s;
      p[1] = s;
      return;
    }
    case ScoreTransform::Softmax:
      break;
  }
  double m = -std::numeric_limits<double>::infinity();
  for (const double v : z) {
    if (v > m) m = v;
  }
  double s = 0.0;
  for (std::size_t k = 0; k < z.size(); ++k) {
    p[k] = std::exp(z[k] - m);
    s += p[k];
  }
  for (std::size_t k = 0; k < z.size(); ++k) p[k] = p[k] / s;
}

// Every row's probabilities from a row-major block of margins, `width` per row.
ProbabilityMatrix probabilities_of_margins(ScoreTransform transform, std::span<const double> margins, std::size_t n,
                                           std::size_t width) {
  ProbabilityMatrix out{std::vector<double>(n * probability_width(transform, width)), n,
                        probability_width(transform, width)};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1024), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      write_probabilities(transform, margins.subspan(i * width, width), out.values.data() + i * out.width);
    }
  });
  return out;
}

ProbabilityMatrix softmax_matrix(const std::vector<float>& p, std::size_t n, std::size_t width) {
  return ProbabilityMatrix{std::vector<double>(p.begin(), p.end()), n, width};
}

ProbabilityMatrix proba_matrix_with_selection(const ClassifierModel& model, const Dataset& dataset,
                                              const BackendSelection& selection) {
  const auto objective = make_classification_objective(model.objective, model.class_values.size());
  const ScoreTransform transform = objective->score_transform();
  check_classifier_input(model, dataset);
  const std::size_t n = dataset.rows();
  if (margins_on_cpu(model, dataset, selection)) {
    // The margins stay one row-major block; each row's probabilities come from its own margins.
    const std::size_t width = output_width(model);
    const std::vector<double> flat = cpu_margin_matrix(model, dataset);
    if (transform == ScoreTransform::Softmax) {
      if (const auto p = accelerated_row_softmax(selection, flat, n, width)) return softmax_matrix(*p, n, width);
    }
    return probabilities_of_margins(transform, flat, n, width);
  }
  const auto margins = compute_classifier_margins_accelerated(model, dataset, selection);
  const std::size_t width = margins.empty() ? output_width(model) : margins.front().size();
  std::vector<double> flat;
  flat.reserve(margins.size() * width);
  for (const auto& row : margins) flat.insert(flat.end(), row.begin(), row.end());
  if (transform == ScoreTransform::Softmax) {
    if (const auto p = accelerated_row_softmax(selection, flat, margins.size(), width)) {
      return softmax_matrix(*p, margins.size(), width);
    }
  }
  return probabilities_of_margins(transform, flat, margins.size(), width);
}

std::vector<std::vector<double>> rows_of(const ProbabilityMatrix& matrix) {
  return split_rows(matrix.values, matrix.rows, matrix.width);
}

}  // namespace

std::vector<double> margins_to_probabilities(ScoreTransform transform, std::span<const double> z) {
  if (transform == ScoreTransform::Softmax && z.empty()) return {};
  std::vector<double> p(probability_width(transform, z.size()));
  write_probabilities(transform, z, p.data());
  return p;
}

std::vector<std::vector<double>> predict_classifier_proba(const ClassifierModel& model, const Dataset& dataset) {
  return rows_of(predict_classifier_proba_matrix(model, dataset));
}

ProbabilityMatrix predict_classifier_proba_matrix(const ClassifierModel& model, const Dataset& dataset) {
  if (const auto backend = recorded_backend(model)) return proba_matrix_with_selection(model, dataset, *backend);
  const auto ops = classifier_operation_set(model.objective, false);
  return proba_matrix_with_selection(model, dataset, core::select_backend_for_operations("cpu", ops));
}

std::vector<std::vector<double>> predict_classifier_proba_on_backend(const ClassifierModel& model,
                                                                     const Dataset& dataset,
                                                                     std::string_view backend_name) {
  const auto ops = classifier_operation_set(model.objective, false);
  const BackendSelection selection = core::select_backend_for_operations(backend_name, ops);
  return rows_of(proba_matrix_with_selection(model, dataset, selection));
}

std::vector<std::vector<double>> predict_classifier_proba_with_selection(const ClassifierModel& model,
                                                                         const Dataset& dataset,
                                                                         const BackendSelection& selection) {
  return rows_of(proba_matrix_with_selection(model, dataset, selection));
}

std::vector<double> predict_classifier_classes(const ClassifierModel& model, const Dataset& dataset) {
  return predict_classes_from_probabilities(predict_classifier_proba(model, dataset), model.class_values);
}

}  // namespace vantrel::core

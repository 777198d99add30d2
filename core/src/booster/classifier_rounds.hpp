#pragma once
// The per-row work of one boosting round of the log-loss classifier on the CPU, fused into single
// passes: the score update by the new tree, the training metric's per-row terms and the next round's
// Newton targets. Every value a row gets is computed from that row alone with the same operations as
// the objective's gradients, its metric and the Newton step, so the passes run rows in parallel without
// changing any result; the metric's terms are summed afterwards in row order.

#include <cstddef>
#include <span>
#include <vector>

namespace vantrel::core::detail {

// The row weights of a fit; unit weights (all exactly 1) skip the products by 1, which are exact.
struct ClassifierRowWeights {
  std::span<const double> weights;
  bool unit = false;
};

ClassifierRowWeights classifier_row_weights(std::span<const double> weights);

// Binary log-loss: the Newton target and weight of every row from its raw score.
void binary_newton_targets(std::span<const double> raw, std::span<const double> y, const ClassifierRowWeights& w,
                           std::span<double> targets, std::span<double> tree_weights);

// Binary log-loss after a tree: raw += learning_rate * outputs, each row's probability sigmoid(raw)
// into `probabilities`, and (when `targets` is not empty) the next round's Newton targets and weights.
// Throws the objective's error when an updated score is not finite.
void binary_update_round(std::span<double> raw, std::span<const double> outputs, double learning_rate,
                         std::span<const double> y, const ClassifierRowWeights& w, std::span<double> targets,
                         std::span<double> tree_weights, std::span<double> probabilities);

// Multi-class log-loss over row-major raw scores of `width` classes: with `targets` not empty every
// class's Newton targets and weights (class-major: class c of row i at c * n + i), with
// `label_probabilities` not empty each row's softmax probability of its label. Throws the objective's
// error for a score that is not finite.
void multiclass_round_pass(std::span<const double> raw, std::size_t width, std::span<const double> y,
                           const ClassifierRowWeights& w, std::span<double> targets, std::span<double> tree_weights,
                           std::span<double> label_probabilities);

// The training log-losses from those probabilities, as the objectives' metrics form them: each row's
// log-likelihood (in place of its probability), then -(their sum in row order) / n.
double binary_logloss_in_place(std::span<double> probabilities, std::span<const double> y);
double multiclass_logloss_in_place(std::span<double> label_probabilities);

// raw[i * width + column] += learning_rate * outputs[i], rows in parallel.
void add_tree_to_column(std::span<double> raw, std::size_t width, std::size_t column,
                        std::span<const double> outputs, double learning_rate);

}  // namespace vantrel::core::detail

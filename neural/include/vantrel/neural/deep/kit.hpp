#pragma once

// The network family the deep decision models share: one hidden layer of tanh units and a scalar
// output, started from fixed values (no random draws), trained per sample either on the calling
// thread in double precision ("cpu") or by the accelerator in single precision (any other
// backend, whatever the size), and scored in batches through the accelerator's dense layer (or
// its affine scores for a linear model). Rows are centred by the training means, never scaled.
// Every failure is a NeuralError (InvalidArgument); accelerator messages pass unchanged.

#include <cstddef>
#include <span>
#include <vector>

#include "vantrel/accel/backend.hpp"

namespace vantrel::neural {

// Feature rows: all of the first row's width where a check says so.
using FeatureRows = std::span<const std::vector<double>>;

struct TanhMlpParameters {
  std::vector<std::vector<double>> hidden_weights;  // H rows of one weight per input
  std::vector<double> hidden_biases;                // H
  std::vector<double> output_weights;               // H
  double output_bias = 0.0;

  friend bool operator==(const TanhMlpParameters&, const TanhMlpParameters&) = default;
};

// Hidden units for an input width: min(max(width, 2), 8).
std::size_t tanh_hidden_width(std::size_t input_width);

// "feature matrix must be non-empty" (no rows, or an empty first row), then "feature matrix rows
// must be finite and have the same width" for the first row that breaks either.
void validate_feature_matrix(FeatureRows rows);

// 240 epochs of per-sample gradient descent in double precision, rows in their order. With
// `binary` the output is a logit trained on cross-entropy (learning rate 0.05), else squared
// error (0.02); weights decay by 1e-4, biases do not.
TanhMlpParameters train_tanh_mlp_cpu(FeatureRows rows, std::span<const double> targets, double initial_output_bias,
                                     std::span<const double> means, bool binary);

// Squared-error network: the CPU trainer on a "cpu" selection, else the accelerator's
// tanh_mlp_training (learning rate 0.02, 240 epochs, single precision).
TanhMlpParameters train_tanh_regressor(FeatureRows rows, std::span<const double> targets, double initial_output_bias,
                                       std::span<const double> means, const accel::BackendSelection& selection);

// Logit network for outcomes in [0, 1], its output bias starting at the logit of the clamped base
// rate. The accelerator has no cross-entropy kernel, so off the CPU the labels become smoothed
// logit targets for the squared-error trainer.
TanhMlpParameters train_tanh_classifier(FeatureRows rows, std::span<const double> labels, double base_rate,
                                        std::span<const double> means, const accel::BackendSelection& selection);

// The network collapsed to one linear weight per feature: sum over hidden units of output weight
// times hidden weight, for the first `width` features.
std::vector<double> effective_feature_weights(const std::vector<std::vector<double>>& hidden_weights,
                                              std::span<const double> output_weights, std::size_t width);

// One network score per row plus its offset. The hidden pre-activations come from the dense
// layer (single precision); a workload below 16384 multiply-adds runs on the CPU kernel whatever
// the selection. Rows wider than the means are cut to them.
std::vector<double> score_tanh_network(const accel::BackendSelection& selection, FeatureRows rows,
                                       std::span<const double> means,
                                       const std::vector<std::vector<double>>& hidden_weights,
                                       std::span<const double> hidden_biases, std::span<const double> output_weights,
                                       std::span<const double> offsets);

// offset + sum_j (row[j] - means[j]) * weights[j] per row through the affine operation (double
// precision), on the CPU kernel below 16384 multiply-adds.
std::vector<double> score_affine(const accel::BackendSelection& selection, FeatureRows rows,
                                 std::span<const double> means, std::span<const double> weights,
                                 std::span<const double> offsets);

}  // namespace vantrel::neural

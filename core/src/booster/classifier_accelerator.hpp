#pragma once
// Accelerator entry points used by the classifier, the ranker and the quantile set; each failure of
// the accelerator becomes a ModelError (InvalidInput) carrying its text.

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "vantrel/accel/matrix.hpp"
#include "vantrel/core/booster/model.hpp"

namespace vantrel::core::classifier_bridge {

accel::Matrix<float> dense_layer(const BackendSelection& selection, accel::MatrixView<float> rows,
                                 std::span<const float> weights, std::span<const float> biases);

std::vector<double> pair_scores(const BackendSelection& selection, accel::MatrixView<float> embeddings,
                                std::span<const std::pair<std::size_t, std::size_t>> pairs);

}  // namespace vantrel::core::classifier_bridge

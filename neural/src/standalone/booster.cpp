#include "vantrel/neural/standalone/booster.hpp"

#include <cmath>
#include <utility>

#include "numeric.hpp"
#include "parallel.hpp"
#include "vantrel/core/booster/fit.hpp"
#include "vantrel/core/booster/predict.hpp"
#include "vantrel/core/data/dataset.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

namespace {

std::string length_mismatch(std::string_view what, std::size_t count, std::string_view other, std::size_t other_count) {
  return std::string(what) + " length " + std::to_string(count) + " does not match " + std::string(other) +
         " length " + std::to_string(other_count);
}

// rows x cols zeros, the product checked before anything is allocated.
FeatureMatrix feature_matrix(std::size_t rows, std::size_t cols) {
  const std::size_t count = detail::checked_mul(rows, cols).value_or(SIZE_MAX);
  detail::allocatable<double>(count);
  return FeatureMatrix{std::vector<double>(count), rows, cols};
}

template <class F>
decltype(auto) carrying_engine_errors(F&& call) {
  try {
    return std::forward<F>(call)();
  } catch (const core::ModelError& error) {
    throw model_error_to_neural_error(error);
  }
}

[[noreturn]] void refuse_ragged_rows() {
  throw model_error_to_neural_error(core::ModelError::invalid_input("all rows must have the same number of columns"));
}

}  // namespace

void validate_standalone_booster_config(const StandaloneBoosterConfig& config) {
  if (config.n_estimators == 0) throw_invalid_argument("n_estimators must be positive");
  if (!(std::isfinite(config.learning_rate) && config.learning_rate > 0.0)) {
    throw_invalid_argument("learning_rate must be positive and finite");
  }
  if (config.max_depth == 0) throw_invalid_argument("max_depth must be positive");
  if (config.min_samples_leaf == 0) throw_invalid_argument("min_samples_leaf must be positive");
}

core::TrainingConfig standalone_training_config(const StandaloneBoosterConfig& config) {
  core::TrainingConfig training = core::default_training_config();
  training.n_estimators = config.n_estimators;
  training.learning_rate = config.learning_rate;
  training.max_depth = static_cast<std::size_t>(config.max_depth);
  training.min_samples_leaf = static_cast<std::size_t>(config.min_samples_leaf);
  training.min_gain = config.min_gain;
  training.splitters = {core::SplitterKind::axis_histogram(256)};
  return training;
}

void validate_standalone_target(std::span<const double> target) {
  if (target.empty()) throw_invalid_argument("target must not be empty");
  for (const double v : target) {
    if (!std::isfinite(v)) throw_invalid_argument("target values must be finite");
  }
}

bool DenseRows::consistent() const {
  if (is_matrix_ || count_ == 0) return true;
  const std::size_t width = lists_.front().size();
  for (const auto& row : lists_) {
    if (row.size() != width) return false;
  }
  return true;
}

std::size_t dense_row_width(const std::optional<DenseRows>& dense) {
  if (!dense || dense->count() == 0) return 0;
  if (!dense->consistent()) throw_invalid_argument("dense rows must have a consistent width");
  return dense->row(0).size();
}

FeatureMatrix graph_feature_rows(FloatMatrixView embeddings, std::span<const std::uint64_t> row_nodes,
                               std::optional<std::span<const std::uint64_t>> row_targets,
                               const std::optional<DenseRows>& dense) {
  const std::size_t n = row_nodes.size();
  if (dense && dense->count() != n) throw_invalid_argument(length_mismatch("dense", dense->count(), "row_nodes", n));
  if (row_targets && row_targets->size() != n) {
    throw_invalid_argument(length_mismatch("row_targets", row_targets->size(), "row_nodes", n));
  }
  const std::size_t nodes = embeddings.rows;
  const std::size_t k = embeddings.cols;
  const bool ragged = dense && !dense->consistent();
  const std::size_t d = dense && n > 0 && !ragged ? dense->row(0).size() : 0;
  const std::size_t width = d + (row_targets ? 4 * k : k);
  FeatureMatrix rows = feature_matrix(ragged ? 0 : n, width);
  detail::parallel_blocks_first_error(n, detail::grain_for(width + 1), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint64_t u = row_nodes[i];
      if (u >= nodes) throw_invalid_argument("row node id exceeds fitted node count");
      std::uint64_t v = 0;
      if (row_targets) {
        v = (*row_targets)[i];
        if (v >= nodes) throw_invalid_argument("row target id exceeds fitted node count");
      }
      if (ragged) continue;
      double* out = rows.values.data() + i * width;
      if (dense) {
        const std::span<const double> values = dense->row(i);
        out = std::copy(values.begin(), values.end(), out);
      }
      const float* zu = embeddings.values.data() + u * k;
      for (std::size_t j = 0; j < k; ++j) *out++ = static_cast<double>(zu[j]);
      if (!row_targets) continue;
      const float* zv = embeddings.values.data() + v * k;
      for (std::size_t j = 0; j < k; ++j) *out++ = static_cast<double>(zv[j]);
      for (std::size_t j = 0; j < k; ++j) *out++ = static_cast<double>(std::abs(zu[j] - zv[j]));
      for (std::size_t j = 0; j < k; ++j) *out++ = static_cast<double>(zu[j] * zv[j]);
    }
  });
  if (ragged) refuse_ragged_rows();
  return rows;
}

EmbeddingBlock new_embedding_block(std::string name, std::size_t dim, std::vector<float> values) {
  if (dim == 0) throw_invalid_argument("embedding dimension must be greater than zero");
  if (values.size() % dim != 0) throw NeuralError::invalid_row_count(dim * (values.size() / dim), values.size());
  return EmbeddingBlock{std::move(name), dim, std::move(values)};
}

FeatureMatrix embedding_feature_rows(const EmbeddingTable& table, std::span<const std::uint64_t> ids,
                                   const std::optional<DenseRows>& dense) {
  const std::size_t n = ids.size();
  if (dense && dense->count() != n) throw_invalid_argument(length_mismatch("dense", dense->count(), "ids", n));
  const std::size_t dim = table.dim();
  std::vector<float> vectors(detail::allocatable<float>(detail::checked_mul(n, dim).value_or(SIZE_MAX)));
  detail::parallel_blocks(n, detail::grain_for(dim + 16), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::span<const float> v = embedding_table_vector(table, ids[i]);
      std::copy(v.begin(), v.end(), vectors.begin() + static_cast<std::ptrdiff_t>(i * dim));
    }
  });
  const EmbeddingBlock block = new_embedding_block("standalone_embedding", dim, std::move(vectors));
  if (dense && !dense->consistent()) refuse_ragged_rows();
  const std::size_t d = dense && n > 0 ? dense->row(0).size() : 0;
  const std::size_t width = d + dim;
  FeatureMatrix rows = feature_matrix(n, width);
  detail::parallel_blocks(n, detail::grain_for(width), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      double* out = rows.values.data() + i * width;
      if (dense) {
        const std::span<const double> values = dense->row(i);
        out = std::copy(values.begin(), values.end(), out);
      }
      const float* v = block.values.data() + i * dim;
      for (std::size_t j = 0; j < dim; ++j) out[j] = static_cast<double>(v[j]);
    }
  });
  return rows;
}

NeuralError model_error_to_neural_error(const core::ModelError& error) {
  return NeuralError::invalid_argument(error.what());
}

core::Model fit_standalone_booster(FeatureMatrix rows, std::span<const double> target,
                                   const StandaloneBoosterConfig& config) {
  return carrying_engine_errors([&] {
    const core::Dataset dataset = core::dataset_from_values(rows.rows, rows.cols, std::move(rows.values));
    const core::BoostedRegressor booster =
        core::build_regressor(standalone_training_config(config), std::string_view(config.backend));
    return core::fit_regressor(booster, dataset, target);
  });
}

std::vector<double> predict_standalone_booster(const core::Model& model, FeatureMatrix rows) {
  return carrying_engine_errors([&] {
    const core::Dataset dataset = core::dataset_from_values(rows.rows, rows.cols, std::move(rows.values));
    return core::predict_regressor(model, dataset);
  });
}

}  // namespace vantrel::neural

#pragma once

// What the five standalone regressors share: the booster settings and their translation into the
// boosting engine's configuration, the target checks, the dense columns, the feature rows built
// from embeddings, and the fit and predict sequences on the engine.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/accel/matrix.hpp"
#include "vantrel/core/booster/model.hpp"
#include "vantrel/core/config/training_config.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/neural/artifact/embedding_table.hpp"
#include "vantrel/neural/error.hpp"
#include "vantrel/neural/graphsage/graph.hpp"
#include "vantrel/neural/matrix.hpp"

namespace vantrel::neural {

// Field order is the JSON key order.
struct StandaloneBoosterConfig {
  std::uint64_t n_estimators = 80;
  double learning_rate = 0.07;
  std::uint64_t max_depth = 4;
  std::uint64_t min_samples_leaf = 2;
  double min_gain = 0.0;
  std::string backend = "cpu";  // the boosting engine's backend name

  friend bool operator==(const StandaloneBoosterConfig&, const StandaloneBoosterConfig&) = default;
};

// The backend of a stored configuration that names none.
inline std::string default_standalone_booster_backend() { return "cpu"; }

enum class StandaloneRegressionMode { NodeRegression, PairRegression };

// "n_estimators must be positive", "learning_rate must be positive and finite", "max_depth must
// be positive", "min_samples_leaf must be positive", in that order; min_gain and backend are not
// checked here.
void validate_standalone_booster_config(const StandaloneBoosterConfig& config);

// The engine's defaults with the five tree settings copied and the splitters [AxisHistogram 256].
core::TrainingConfig standalone_training_config(const StandaloneBoosterConfig& config);

// "target must not be empty", then "target values must be finite".
void validate_standalone_target(std::span<const double> target);

// The optional dense columns of the rows: one list of values per row (lists of unequal length are
// refused where the width is taken) or a row-major matrix.
class DenseRows {
 public:
  DenseRows(std::span<const std::vector<double>> rows) : lists_(rows), count_(rows.size()), is_matrix_(false) {}
  DenseRows(const std::vector<std::vector<double>>& rows) : DenseRows(std::span<const std::vector<double>>(rows)) {}
  DenseRows(accel::MatrixView<double> matrix) : matrix_(matrix), count_(matrix.rows), is_matrix_(true) {}

  std::size_t count() const noexcept { return count_; }
  std::span<const double> row(std::size_t r) const {
    return is_matrix_ ? matrix_.row(r) : std::span<const double>(lists_[r]);
  }
  // Whether every row has the first row's length.
  bool consistent() const;

 private:
  std::span<const std::vector<double>> lists_;
  accel::MatrixView<double> matrix_;
  std::size_t count_ = 0;
  bool is_matrix_ = false;
};

// 0 without dense rows or for an empty list; else the first row's length, every row having to
// match it ("dense rows must have a consistent width").
std::size_t dense_row_width(const std::optional<DenseRows>& dense);

// Feature rows as one row-major matrix of doubles.
using FeatureMatrix = accel::Matrix<double>;

// Per row i: dense row i (when given), then the node's embedding (node mode) or, with
// `row_targets`, the node's and the target's embeddings, |z_u - z_v| and z_u * z_v (computed in
// single precision, then widened). Checks "{} length {} does not match {} length {}" for the dense
// rows, then for the targets, then per row "row node id exceeds fitted node count" and "row target
// id exceeds fitted node count" (the lowest failing row reports). Dense rows of unequal length then
// fail as the engine's dataset would ("all rows must have the same number of columns").
FeatureMatrix graph_feature_rows(FloatMatrixView embeddings, std::span<const std::uint64_t> row_nodes,
                               std::optional<std::span<const std::uint64_t>> row_targets,
                               const std::optional<DenseRows>& dense);

// A flat single-precision matrix with its name.
struct EmbeddingBlock {
  std::string name;
  std::size_t dim = 0;
  std::vector<float> values;
};

// "embedding dimension must be greater than zero"; a length that is not a multiple of dim is
// InvalidRowCount (expected dim * floor(length / dim), actual length).
EmbeddingBlock new_embedding_block(std::string name, std::size_t dim, std::vector<float> values);

// Per id: dense row i (when given), then the id's table vector (the fallback for ids the table
// does not hold). "{} length {} does not match {} length {}" with "dense" and "ids" first.
FeatureMatrix embedding_feature_rows(const EmbeddingTable& table, std::span<const std::uint64_t> ids,
                                   const std::optional<DenseRows>& dense);

// The engine's failure as InvalidArgument carrying its whole display text.
NeuralError model_error_to_neural_error(const core::ModelError& error);

// Dataset of the rows, the training configuration, the booster on the settings' backend and its
// fit without sample weights; engine failures converted.
core::Model fit_standalone_booster(FeatureMatrix rows, std::span<const double> target,
                                   const StandaloneBoosterConfig& config);

// One prediction per row, in row order; the model's recorded backend decides the path.
std::vector<double> predict_standalone_booster(const core::Model& model, FeatureMatrix rows);

}  // namespace vantrel::neural

#include "neural/standalone.h"

#include <variant>

namespace vantrel::py::neural {

engine::StandaloneBoosterConfig booster_config(std::uint64_t n_estimators, double learning_rate,
                                               std::uint64_t max_depth, std::uint64_t min_samples_leaf,
                                               double min_gain, const std::optional<std::string>& backend) {
  return engine::StandaloneBoosterConfig{n_estimators, learning_rate, max_depth, min_samples_leaf, min_gain,
                                         backend.value_or(engine::default_standalone_booster_backend())};
}

std::vector<Arg> booster_arguments() {
  return {arg("n_estimators") = 80, arg("booster_learning_rate") = 0.07, arg("max_depth") = 4,
          arg("min_samples_leaf") = 2, arg("min_gain") = 0.0};
}

DenseColumns::DenseColumns(std::optional<Rows<double>> rows) : rows_(std::move(rows)) {
  if (!rows_) return;
  if (rows_->rectangular()) {
    view_.emplace(accel::MatrixView<double>{std::span<const double>(rows_->values), rows_->count, rows_->width});
  } else {
    lists_ = separate_rows(*rows_);
    view_.emplace(std::span<const std::vector<double>>(lists_));
  }
}

engine::ArtifactFallbackKind parse_embedding_fallback(const std::string& fallback,
                                                      std::optional<std::uint8_t> parent_resolution) {
  if (fallback == "global_mean_vector") return engine::GlobalMeanVector{};
  if (fallback == "zero_vector") return engine::ZeroVector{};
  if (fallback == "parent_cell") {
    if (!parent_resolution) throw value_error_from_literal("parent_resolution is required for parent_cell");
    return engine::ParentCell{*parent_resolution};
  }
  throw value_error_from_literal("fallback must be one of zero_vector, global_mean_vector, parent_cell");
}

std::string embedding_fallback_name(const engine::ArtifactFallbackKind& fallback) {
  switch (fallback.index()) {
    case 0:
      return "zero_vector";
    case 1:
      return "global_mean_vector";
    default:
      return "parent_cell";
  }
}

}  // namespace vantrel::py::neural

#include "vantrel/core/config/training_config.hpp"

namespace vantrel::core {

std::string_view splitter_tag_name(SplitterTag tag) {
  switch (tag) {
    case SplitterTag::Auto: return "Auto";
    case SplitterTag::Axis: return "Axis";
    case SplitterTag::AxisHistogram: return "AxisHistogram";
    case SplitterTag::Diagonal2D: return "Diagonal2D";
    case SplitterTag::Gaussian2D: return "Gaussian2D";
    case SplitterTag::Periodic: return "Periodic";
    case SplitterTag::SparseSet: return "SparseSet";
  }
  return "Auto";
}

std::string_view leaf_predictor_name(LeafPredictorKind kind) {
  return kind == LeafPredictorKind::Linear ? "Linear" : "Constant";
}

std::string_view loss_kind_name(LossKind kind) {
  switch (kind) {
    case LossKind::L2: return "L2";
    case LossKind::L1: return "L1";
    case LossKind::Huber: return "Huber";
    case LossKind::LogL2: return "LogL2";
    case LossKind::Quantile: return "Quantile";
  }
  return "L2";
}

TrainingConfig default_training_config() { return TrainingConfig{}; }

}  // namespace vantrel::core

#pragma once

// Generic JSON values of the training settings (the boosted forecasters put them in their metadata).
// Needs the JSON layer (vantrel_json).

#include "vantrel/core/config/training_config.hpp"
#include "vantrel/json/value.hpp"

namespace vantrel::core {

// An object with all 18 configuration keys (written sorted); non-finite doubles are null, absent
// graph settings null, empty lists kept.
json::Value training_config_to_json_value(const TrainingConfig& config);

// "L2", "L1", {"Huber": {"delta": d}}, {"LogL2": {"offset": o}}, {"Quantile": {"alpha": a}}.
json::Value loss_config_to_json_value(const LossConfig& loss);
json::Value huber_loss_config_to_json_value(const HuberLossConfig& config);
json::Value log_l2_loss_config_to_json_value(const LogL2LossConfig& config);
json::Value quantile_loss_config_to_json_value(const QuantileLossConfig& config);

// "Constant" / "Linear".
json::Value leaf_predictor_to_json_value(LeafPredictorKind kind);
// "Auto", {"AxisHistogram": {"bins": n}}, {"Periodic": {"period": p}}, ...
json::Value splitter_kind_to_json_value(const SplitterKind& kind);
// {"indices", "indptr", "node_count", "weights"}.
json::Value csr_graph_to_json_value(const CsrGraph& graph);

}  // namespace vantrel::core

#pragma once

// Generic JSON values of the training settings (the boosted forecasters put them in their metadata).
// Needs the JSON layer (vantrel_json).

#include "vantrel/core/config/training_config.hpp"
#include "vantrel/json/value.hpp"

namespace vantrel::core {

// An object with all 18 configuration keys (written sorted); non-finite doubles are null, absent
// graph settings null, empty lists kept. Written from the configuration's one record declaration.
json::Value training_config_to_json_value(const TrainingConfig& config);

// "L2", "L1", {"Huber": {"delta": d}}, {"LogL2": {"offset": o}}, {"Quantile": {"alpha": a}}.
json::Value loss_config_to_json_value(const LossConfig& loss);

}  // namespace vantrel::core

#include "vantrel/core/config/training_config_json.hpp"

#include "vantrel/core/artifacts/codecs.hpp"

namespace vantrel::core {

json::Value training_config_to_json_value(const TrainingConfig& config) { return json::to_value(config); }

json::Value loss_config_to_json_value(const LossConfig& loss) { return json::to_value(loss); }

}  // namespace vantrel::core

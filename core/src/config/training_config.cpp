#include "vantrel/core/config/training_config.hpp"

namespace vantrel::core {

TrainingConfig default_training_config() { return TrainingConfig{}; }

}  // namespace vantrel::core

#include "artifact/checked_model.hpp"

#include <utility>

#include "stored_backend.hpp"
#include "vantrel/core/artifacts/artifacts.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/json/error.hpp"
#include "vantrel/neural/error.hpp"
#include "vantrel/neural/standalone/booster.hpp"

namespace vantrel::neural::detail {

namespace {
// The model object's level in a regressor document (the document itself is level 1).
constexpr int model_level_in_document = 2;
}  // namespace

core::Model checked_loaded_model(core::Model model) {
  try {
    core::validate_model(model);
  } catch (const core::ModelError& error) {
    throw model_error_to_neural_error(error);
  }
  if (model.training_config && model.training_config->backend) {
    model.training_config->backend =
        resolve_stored_backend(*model.training_config->backend, accel::AcceleratorOperation::Dense);
  }
  return model;
}

void check_embedded_model_writable(const core::Model& model) {
  try {
    core::check_model_writable(model, model_level_in_document);
  } catch (const json::JsonError& error) {
    throw NeuralError::from(error);
  }
}

}  // namespace vantrel::neural::detail

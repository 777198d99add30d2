// The fixed order in which the module registers its functions and classes.
#pragma once

#include <array>
#include <cstddef>

#include "frame/class_def.h"
#include "frame/function_def.h"

namespace vantrel::py::module {

enum class StepKind { Function, Class };

struct RegistrationStep {
  const char* name;
  StepKind kind;
  const FunctionDef* function;  // set for a live function
  const ClassDef* cls;          // set for a live class
  bool live() const { return function != nullptr || cls != nullptr; }
};

inline constexpr std::size_t kRegistrationSteps = 224;

extern const std::array<RegistrationStep, kRegistrationSteps> registration_table;

// Runs the live steps in order on the new module; throws on the first failure. A descriptor whose
// name differs from its row is a fault in the table and fails the import with the panic exception.
void register_all(PyObject* module);

}  // namespace vantrel::py::module

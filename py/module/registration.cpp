#include <string>

#include "frame/errors.h"
#include "frame/module.h"
#include "module/registration_table.h"

namespace vantrel::py::module {

void register_all(PyObject* module) {
  for (std::size_t index = 0; index < registration_table.size(); ++index) {
    const RegistrationStep& step = registration_table[index];
    if (!step.live()) continue;
    const char* defined = step.function != nullptr ? step.function->name() : step.cls->name();
    if (std::string(defined) != step.name) {
      throw panic_from_string("registration step " + std::to_string(index + 1) + " is '" +
                              step.name + "' but its descriptor defines '" + defined + "'");
    }
    if (step.kind == StepKind::Function) {
      register_function(module, *step.function);
    } else {
      register_class(module, *step.cls);
    }
  }
}

}  // namespace vantrel::py::module

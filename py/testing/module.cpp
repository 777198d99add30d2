// The test-only module _frame_testing. VANTREL_FRAME_TESTING_FAIL makes its import fail on
// purpose ("panic", "error", "class", "all" or "twice"), so tests can watch a failed import and its retry.
#include <cstdlib>
#include <cstring>

#include "frame/interrupt.h"
#include "module/component_errors.h"
#include "testing/fixtures.h"

namespace vantrel::py::testing {
namespace {

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "_frame_testing", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

void body(PyObject* module) {
  install_interrupt_poll();
  register_value_error<FixtureError>();
  module::register_component_errors();
  const char* fail = std::getenv("VANTREL_FRAME_TESTING_FAIL");
  if (fail != nullptr && std::strcmp(fail, "all") == 0) {
    // An __all__ that cannot be appended to.
    Ref names = check(PyTuple_New(0));
    check_status(PyObject_SetAttrString(module, "__all__", names.get()));
  }
  register_class(module, counter_class);
  if (fail != nullptr && std::strcmp(fail, "panic") == 0) {
    throw std::logic_error("registration failed on purpose");
  }
  if (fail != nullptr && std::strcmp(fail, "error") == 0) {
    throw value_error_from_literal("registration refused on purpose");
  }
  if (fail != nullptr && std::strcmp(fail, "class") == 0) register_class(module, broken_class);
  register_class(module, frozen_class);
  register_class(module, bound_class);
  for (const FunctionDef* function : fixture_functions) register_function(module, *function);
  register_class(module, settings_class);
  for (const FunctionDef* function : job_functions) register_function(module, *function);
  if (fail != nullptr && std::strcmp(fail, "twice") == 0) {
    register_function(module, echo_int_again_function);
  }
}

ModuleEntry entry(&definition, &body);

}  // namespace
}  // namespace vantrel::py::testing

PyMODINIT_FUNC PyInit__frame_testing() { return vantrel::py::testing::entry.initialize(); }

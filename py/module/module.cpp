// The extension module vantrel._native: its only exported symbol is PyInit__native.
#include "frame/interrupt.h"
#include "frame/module.h"
#include "module/component_errors.h"
#include "module/registration_table.h"

namespace vantrel::py::module {
namespace {

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "_native",
    "",  // __doc__ is the empty string, not None
    0,   // no module state; single-phase initialisation keeps one module for the process
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

void body(PyObject* module) {
  install_interrupt_poll();
  register_component_errors();
  register_all(module);
}

ModuleEntry entry(&definition, &body);

}  // namespace
}  // namespace vantrel::py::module

PyMODINIT_FUNC PyInit__native() { return vantrel::py::module::entry.initialize(); }

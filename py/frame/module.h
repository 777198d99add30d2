// The module entry (single-phase initialisation, one interpreter per process, one module object
// for the life of the process) and the registration of functions and classes into the module.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "frame/class_def.h"
#include "frame/function_def.h"

namespace vantrel::py {

class ModuleEntry {
 public:
  // The body registers everything into the new module; it throws on failure.
  using Body = void (*)(PyObject* module);

  ModuleEntry(PyModuleDef* definition, Body body) : definition_(definition), body_(body) {}

  // The module's PyInit: a new reference to the module, or null with an exception set.
  PyObject* initialize() noexcept;

 private:
  PyObject* initialize_or_throw();

  PyModuleDef* definition_;
  Body body_;
  // The first interpreter that initialised the module; -1 before that. Never reset.
  std::atomic<std::int64_t> interpreter_{-1};
  std::mutex cell_lock_;
  std::atomic<PyObject*> module_{nullptr};
};

// Creates the function object (its __self__ is the module, its __module__ the module's name) and
// adds it under its __name__.
void register_function(PyObject* module, const FunctionDef& function);
// Builds the class's type object if needed and adds it under the class name.
void register_class(PyObject* module, const ClassDef& cls);
// Appends `name` to the module's __all__ (created on first use), then sets the attribute.
void add_to_module(PyObject* module, PyObject* name, PyObject* value);

}  // namespace vantrel::py

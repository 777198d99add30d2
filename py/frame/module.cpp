#include "frame/module.h"

#include <string>

#include "frame/errors.h"

namespace vantrel::py {

PyObject* ModuleEntry::initialize() noexcept {
  return guarded([this] { return initialize_or_throw(); });
}

PyObject* ModuleEntry::initialize_or_throw() {
  std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (id == -1) throw DeferredException::fetch();
  std::int64_t expected = -1;
  if (!interpreter_.compare_exchange_strong(expected, id) && expected != id) {
    throw DeferredException(ExceptionKind::ImportError,
                            std::string(definition_->m_name) +
                                " does not support sub-interpreters: it is already initialised "
                                "by another interpreter of this process");
  }

  if (PyObject* module = module_.load()) return Py_NewRef(module);

  std::unique_lock<std::mutex> lock(cell_lock_, std::try_to_lock);
  if (!lock.owns_lock()) {
    // Wait without the interpreter lock, which the filling thread may need.
    GilRelease release;
    lock.lock();
  }
  if (PyObject* module = module_.load()) return Py_NewRef(module);

  Ref module = check(PyModule_Create2(definition_, PYTHON_API_VERSION));
  body_(module.get());  // on failure the module and everything registered into it are dropped
  module_.store(Py_NewRef(module.get()));  // the cell's reference, kept for the process
  return module.release();
}

void register_function(PyObject* module, const FunctionDef& function) {
  PyMethodDef* definition = function.method_def();
  Ref module_name = check(PyModule_GetNameObject(module));
  Ref object = check(PyCMethod_New(definition, module, module_name.get(), nullptr));
  static PyObject* name_key = PyUnicode_InternFromString("__name__");
  if (name_key == nullptr) throw DeferredException::fetch();
  Ref name = check(PyObject_GetAttr(object.get(), name_key));
  add_to_module(module, name.get(), object.get());
}

void register_class(PyObject* module, const ClassDef& cls) {
  PyTypeObject* type = cls.type();
  Ref name = check(PyUnicode_FromString(cls.name()));
  add_to_module(module, name.get(), reinterpret_cast<PyObject*>(type));
}

void add_to_module(PyObject* module, PyObject* name, PyObject* value) {
  static PyObject* all_key = PyUnicode_InternFromString("__all__");
  if (all_key == nullptr) throw DeferredException::fetch();
  Ref all = Ref::steal(PyObject_GetAttr(module, all_key));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw DeferredException::fetch();
    PyErr_Clear();
    all = check(PyList_New(0));
    check_status(PyObject_SetAttr(module, all_key, all.get()));
  }
  if (PyList_Append(all.get(), name) < 0) {
    DeferredException cause = DeferredException::fetch();
    std::string description;
    try {
      description = cause.text();
    } catch (DeferredException&) {
      // The error cannot even be shown (memory exhausted): the panic must still be raised.
      PyErr_Clear();
      description = "the error could not be described";
    }
    throw panic_from_string("could not append __name__ to __all__: " + description);
  }
  check_status(PyObject_SetAttr(module, name, value));
}

}  // namespace vantrel::py

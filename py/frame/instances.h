// The bound class of each native type, creating instances, holds taken by hand and deallocation.
#pragma once

#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

#include "frame/class_def.h"
#include "frame/convert.h"
#include "frame/errors.h"
#include "frame/instance.h"

namespace vantrel::py {

// The class bound to native type T (set when its type object is built).
template <class T>
const ClassDef*& class_slot() {
  static const ClassDef* slot = nullptr;
  return slot;
}

template <class T>
const ClassDef& class_of() {
  const ClassDef* cls = class_slot<T>();
  if (cls == nullptr) throw std::logic_error(std::string("no class is bound to native type ") +
                                             typeid(T).name());
  return *cls;
}

// --- Creating instances -------------------------------------------------------------------------

// An instance of `type` (the class or a subtype) holding `value`.
template <class T>
Ref create_object_of_type(const ClassDef& cls, PyTypeObject* type, T&& value) {
  PyObject* object = allocate_instance(cls, type);
  try {
    new (value_of<T>(object)) T(std::move(value));
  } catch (...) {
    // The instance never held a value: free it without running the class's deallocation.
    type->tp_free(object);
    Py_DECREF(type);
    throw;
  }
  return Ref::steal(object);
}

// A new instance of the class bound to T (the return path of loads, results and so on).
template <class T>
Ref new_object(T value) {
  static_assert(!has_converter<T>, "values with a converter are not class instances");
  const ClassDef& cls = class_of<T>();
  return create_object_of_type<T>(cls, cls.type(), std::move(value));
}

// --- Holds taken by hand (the declared parameters take theirs automatically) -------------------

template <class T>
const T& borrow_shared(PyObject* object, Holder& holder) {
  holder.acquire(class_of<T>(), object, Hold::Shared);
  return *value_of<T>(object);
}

template <class T>
T& borrow_exclusive(PyObject* object, Holder& holder) {
  holder.acquire(class_of<T>(), object, Hold::Exclusive);
  return *value_of<T>(object);
}

// For a parameter: a wrong type is wrapped as "argument '{name}': ..."; conflicts are not.
template <class T>
const T& borrow_argument(PyObject* object, Holder& holder, const char* name) {
  try {
    holder.acquire(class_of<T>(), object, Hold::Shared);
  } catch (DeferredException& failure) {
    throw std::move(failure).for_argument(name);
  }
  return *value_of<T>(object);
}

template <class T>
void dealloc_instance(PyObject* object) {
  if (const ClassDef* cls = class_slot<T>()) report_foreign_drop(*cls, object);
  // The value is destroyed on every thread: a C++ value may be released anywhere.
  std::launder(value_of<T>(object))->~T();
  PyTypeObject* type = Py_TYPE(object);
  type->tp_free(object);
  Py_DECREF(type);
}

}  // namespace vantrel::py

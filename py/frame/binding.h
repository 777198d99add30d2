// Templates that turn plain C++ functions into Python-facing calls. A binding file declares a class
// or a function in a few lines; every entry point generated here parses the call shape, takes the
// holds on `self` and class-typed arguments, converts the arguments, runs the function, converts
// the result and, on any failure, sets one Python exception (see errors.h).
#pragma once

#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "frame/arguments.h"
#include "frame/call.h"
#include "frame/class_def.h"
#include "frame/function_def.h"
#include "frame/instances.h"

namespace vantrel::py {

// A module function with vector-call arguments. `doc` starts with its text signature, e.g.
// "scale(values, factor=2.0)\n--\n\n".
template <auto F>
class Function : public FunctionDef {
 public:
  Function(const char* name, const char* doc, std::vector<Arg> params = {}) {
    using Entry = detail::FunctionEntry<F>;
    def_ = PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&Entry::call)),
                       METH_FASTCALL | METH_KEYWORDS, doc};
    attach_ = &Entry::attach;
    definition_error_ = detail::prepared_signature(
        signature_, std::string(name) + "()", std::move(params),
        &detail::Invoker<typename Entry::Traits::Params>::prepare);
  }
};

// A module function that takes no arguments; the interpreter refuses any.
template <auto F>
class FunctionNoArgs : public FunctionDef {
 public:
  FunctionNoArgs(const char* name, const char* doc) {
    using Entry = detail::FunctionEntry<F>;
    static_assert(Entry::Traits::Params::size == 0, "a no-argument function takes no parameters");
    def_ = PyMethodDef{name, &Entry::call_noargs, METH_NOARGS, doc};
  }
};

// A bound class around native type T:
//   const Class<Counter> counter = Class<Counter>("Counter")
//       .doc("Counter(start=0)\n--\n\n")
//       .constructor<&make_counter>({arg("start") = 0})
//       .method<&Counter::add>("add", "add($self, n)\n--\n\n", {arg("n")})
//       .getter<&Counter::value>("value");
template <class T>
class Class : public ClassDef {
 public:
  explicit Class(const char* name) : ClassDef(name) {
    basic_size_ = value_offset<T>() + sizeof(T);
    dealloc_ = &dealloc_instance<T>;
    claim_ = [](const ClassDef* cls) {
      const ClassDef*& slot = class_slot<T>();
      if (slot != nullptr && slot != cls) {
        throw std::logic_error(std::string("native type of ") + cls->name() +
                               " is already bound to " + slot->name());
      }
      slot = cls;
    };
  }

  // The class docstring: the constructor's text signature, "Name(a, b=1)\n--\n\n".
  Class& doc(const char* text) {
    doc_ = text;
    has_doc_ = true;
    return *this;
  }

  // Instances may be used and dropped only on the thread that created them; `native_type_name`
  // names the value in the messages.
  Class& thread_bound(const char* native_type_name) {
    native_type_name_ = native_type_name;
    return *this;
  }

  template <auto F>
  Class& constructor(std::vector<Arg> params = {}) {
    using Entry = detail::ConstructorEntry<F>;
    static_assert(std::is_same_v<typename Entry::T, T>, "a constructor returns the native value");
    new_ = &Entry::call;
    attach_new_ = &Entry::attach;
    note(detail::prepared_signature(new_signature_, std::string(name_) + ".__new__()",
                                    std::move(params),
                                    &detail::Invoker<typename Entry::Traits::Params>::prepare));
    return *this;
  }

  // An instance method; `doc` is "name($self, ...)\n--\n\n".
  template <auto F>
  Class& method(const char* name, const char* doc, std::vector<Arg> params = {}) {
    using Entry = detail::MethodCall<F>;
    static_assert(std::is_same_v<typename Entry::T, T>, "a method takes this class's value");
    return add_method(name, doc, METH_FASTCALL | METH_KEYWORDS, &Entry::call, &Entry::attach,
                      std::move(params), &detail::Invoker<typename Entry::Traits::Params>::prepare);
  }

  // A static method; `doc` is "name(...)\n--\n\n".
  template <auto F>
  Class& static_method(const char* name, const char* doc, std::vector<Arg> params = {}) {
    using Entry = detail::FunctionEntry<F>;
    return add_method(name, doc, METH_FASTCALL | METH_KEYWORDS | METH_STATIC, &Entry::call,
                      &Entry::attach, std::move(params),
                      &detail::Invoker<typename Entry::Traits::Params>::prepare);
  }

  // A class method; `doc` is "name($cls, ...)\n--\n\n". No class has subclasses, so the native
  // function does not receive the class.
  template <auto F>
  Class& class_method(const char* name, const char* doc, std::vector<Arg> params = {}) {
    using Entry = detail::FunctionEntry<F>;
    return add_method(name, doc, METH_FASTCALL | METH_KEYWORDS | METH_CLASS, &Entry::call,
                      &Entry::attach, std::move(params),
                      &detail::Invoker<typename Entry::Traits::Params>::prepare);
  }

  // A read-only attribute; always a shared hold.
  template <auto F>
  Class& getter(const char* name) {
    using Entry = detail::MethodCall<F>;
    static_assert(std::is_same_v<typename Entry::T, T>, "a getter takes this class's value");
    static_assert(Entry::hold == Hold::Shared, "a getter reads its object");
    static_assert(Entry::Traits::Params::size == 0, "a getter takes no parameters");
    getters_.push_back(GetterEntry{name, &Entry::get});
    return *this;
  }

 private:
  using FastEntry = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

  Class& add_method(const char* name, const char* doc, int flags, FastEntry entry,
                    void (*attach)(const Signature*), std::vector<Arg> params,
                    std::string (*prepare)(std::vector<Arg>&)) {
    MethodEntry& added = methods_.emplace_back();
    added.def = PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry)),
                            flags, doc};
    added.attach = attach;
    note(detail::prepared_signature(added.signature, std::string(name_) + "." + name + "()",
                                    std::move(params), prepare));
    return *this;
  }

  void note(std::string fault) {
    if (definition_error_.empty()) definition_error_ = std::move(fault);
  }
};

}  // namespace vantrel::py

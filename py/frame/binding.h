// Templates that turn plain C++ functions, members and option tables into Python-facing calls. A
// binding file declares a class or a function with one line per name; every entry point generated
// here parses the call shape, takes the holds on `self` and class-typed arguments, converts the
// arguments, runs the function, converts the result and, on any failure, sets one Python exception
// (see errors.h). Docstrings are written from the declared parameters (arguments.h), so a
// parameter's name and default are written once.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <vantrel/json/codec.hpp>

#include "frame/arguments.h"
#include "frame/call.h"
#include "frame/class_def.h"
#include "frame/function_def.h"
#include "frame/instances.h"
#include "frame/members.h"
#include "frame/options.h"

namespace vantrel::py {

// A module function with vector-call arguments; `doc` is the docstring's text after the signature.
//   const Function<&scale> scale_function("scale", {arg("values"), arg("factor") = 2.0});
template <auto F>
class Function : public FunctionDef {
 public:
  explicit Function(const char* name, std::vector<Arg> params = {}, const char* doc = nullptr) {
    using Entry = detail::FunctionEntry<F>;
    def_ = PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&Entry::call)),
                       METH_FASTCALL | METH_KEYWORDS, nullptr};
    attach_ = &Entry::attach;
    definition_error_ = detail::prepared_signature(
        signature_, std::string(name) + "()", std::move(params),
        &detail::Invoker<typename Entry::Traits::Params>::prepare);
    doc_ = docstring(name, signature_, Receiver::None, doc);
  }
};

// A module function that takes no arguments; the interpreter refuses any.
template <auto F>
class FunctionNoArgs : public FunctionDef {
 public:
  explicit FunctionNoArgs(const char* name, const char* doc = nullptr) {
    using Entry = detail::FunctionEntry<F>;
    static_assert(Entry::Traits::Params::size == 0, "a no-argument function takes no parameters");
    def_ = PyMethodDef{name, &Entry::call_noargs, METH_NOARGS, nullptr};
    doc_ = docstring(name, signature_, Receiver::None, doc);
  }
};

namespace detail {

// The read function of a getter bound to a member path; `Form` turns the member into Python.
template <class Form, auto... Path>
struct MemberGetter {
  using Owner = PathOwner<Path...>;
  static PyObject* get(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
      Holder holder;
      holder.acquire(class_of<Owner>(), self, Hold::Shared);
      const Owner& value = *value_of<Owner>(self);
      return visit_member<Path...>(value, [](const auto& member) { return Form::cast(member); }).release();
    });
  }
};

struct AsValue {
  template <class V>
  static Ref cast(const V& value) {
    return to_python(value);
  }
};

// The member's compact JSON text (the JSON layer's codec of its type); None for an absent optional.
struct AsJson {
  template <class V>
  static Ref cast(const V& value) {
    if constexpr (IsOptional<V>::value) {
      if (!value) return Ref::borrow(Py_None);
      return Converter<std::string>::cast(json::to_string(*value));
    } else {
      return Converter<std::string>::cast(json::to_string(value));
    }
  }
};

// The read function of a property that returns a constructor option.
template <class T>
struct OptionGetter {
  static PyObject* get(PyObject* self, void* closure) {
    return guarded([&]() -> PyObject* {
      Holder holder;
      holder.acquire(class_of<T>(), self, Hold::Shared);
      return static_cast<const Option<T>*>(closure)->read(*value_of<T>(self)).release();
    });
  }
};

// The constructor of a class with an option table.
template <class T>
struct OptionConstructor {
  static inline const Signature* signature = nullptr;
  static void attach(const Signature* s) { signature = attach_signature(signature, s); }

  static PyObject* call(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
      const ClassDef& cls = class_of<T>();
      const auto& table = *static_cast<const Options<T>*>(cls.option_table());
      std::vector<PyObject*> given(table.size() == 0 ? 1 : table.size(), nullptr);
      parse_tuple_and_dict(*signature, args, kwargs, given.data());
      T value = construct_from_options(table, *signature, given.data());
      return create_object_of_type<T>(cls, type, std::move(value)).release();
    });
  }
};

}  // namespace detail

// A bound class around native type T, one line per name:
//   const Class<Counter> counter = Class<Counter>("Counter")
//       .constructor<&make_counter>({arg("start") = 0})
//       .method<&Counter::add>("add", {arg("n")})
//       .getter<&Counter::value>("value");
// A class with a constructor has the docstring "Counter(start=0)\n--\n\n"; one without has none and
// cannot be instantiated from Python.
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

  // Instances may be used and dropped only on the thread that created them; `native_type_name`
  // names the value in the messages.
  Class& thread_bound(const char* native_type_name) {
    native_type_name_ = native_type_name;
    return *this;
  }

  // Python classes may derive from this one. Their instances carry the same native value: the
  // constructor called through a subclass builds an instance of that subclass, methods accept it
  // wherever they accept the class, and static and class methods that build objects still build
  // objects of this class. A subclass instance is released by the interpreter's own deallocation,
  // which ends in this class's.
  Class& subclassable() {
    subclassable_ = true;
    return *this;
  }

  // A constructor function returning the native value.
  template <auto F>
  Class& constructor(std::vector<Arg> params = {}) {
    using Entry = detail::ConstructorEntry<F>;
    static_assert(std::is_same_v<typename Entry::T, T>, "a constructor returns the native value");
    new_ = &Entry::call;
    attach_new_ = &Entry::attach;
    note(detail::prepared_signature(new_signature_, std::string(name_) + ".__new__()",
                                    std::move(params),
                                    &detail::Invoker<typename Entry::Traits::Params>::prepare));
    set_doc();
    return *this;
  }

  // A constructor that converts, checks and stores its options (options.h).
  Class& constructor(Options<T> table) {
    auto stored = std::make_shared<const Options<T>>(std::move(table));
    std::vector<Arg> params;
    std::string fault;
    for (const Option<T>& option : *stored) {
      params.push_back(option.arg);
      if (fault.empty() && !option.prepare(params.back())) {
        fault = std::string("parameter '") + option.arg.name + "' has an unusable default";
      }
    }
    new_ = &detail::OptionConstructor<T>::call;
    attach_new_ = &detail::OptionConstructor<T>::attach;
    note(detail::prepared_signature(new_signature_, std::string(name_) + ".__new__()", std::move(params),
                                    [](std::vector<Arg>&) { return std::string(); }));
    if (!fault.empty()) note(std::string(name_) + ".__new__(): " + fault);
    options_ = stored;
    option_table_ = stored;
    set_doc();
    return *this;
  }

  // An instance method; the native function's first parameter is the value (const for a shared
  // hold, mutable for an exclusive one). `doc` is the docstring's text after the signature.
  template <auto F>
  Class& method(const char* name, std::vector<Arg> params = {}, const char* doc = nullptr) {
    using Entry = detail::MethodCall<F>;
    static_assert(std::is_same_v<typename Entry::T, T>, "a method takes this class's value");
    return add_method(name, doc, Receiver::Self, METH_FASTCALL | METH_KEYWORDS, &Entry::call, &Entry::attach,
                      std::move(params), &detail::Invoker<typename Entry::Traits::Params>::prepare);
  }

  template <auto F>
  Class& static_method(const char* name, std::vector<Arg> params = {}, const char* doc = nullptr) {
    using Entry = detail::FunctionEntry<F>;
    return add_method(name, doc, Receiver::None, METH_FASTCALL | METH_KEYWORDS | METH_STATIC, &Entry::call,
                      &Entry::attach, std::move(params), &detail::Invoker<typename Entry::Traits::Params>::prepare);
  }

  // A class method. The native function does not receive the class: an object it returns is of the
  // class that defines the method, also when it is called through a subclass.
  template <auto F>
  Class& class_method(const char* name, std::vector<Arg> params = {}, const char* doc = nullptr) {
    using Entry = detail::FunctionEntry<F>;
    return add_method(name, doc, Receiver::Cls, METH_FASTCALL | METH_KEYWORDS | METH_CLASS, &Entry::call,
                      &Entry::attach, std::move(params), &detail::Invoker<typename Entry::Traits::Params>::prepare);
  }

  // A read-only property, always read under a shared hold: a function of the value
  // (getter<&is_fitted>), a const member function, or a member path read directly
  // (getter<&State::model, &Model::feature_count>; an absent optional on the way reads as the
  // member's default: None, 0 or empty).
  template <auto... Path>
  Class& getter(const char* name) {
    if constexpr (detail::is_member_path<Path...>) {
      using Entry = detail::MemberGetter<detail::AsValue, Path...>;
      static_assert(std::is_same_v<typename Entry::Owner, T>, "a member path starts at this class's value");
      getters_.push_back(GetterEntry{name, &Entry::get});
    } else {
      static_assert(sizeof...(Path) == 1, "a getter is one function or a path of data members");
      using Entry = detail::MethodCall<Path...>;
      static_assert(std::is_same_v<typename Entry::T, T>, "a getter takes this class's value");
      static_assert(Entry::hold == Hold::Shared, "a getter reads its object");
      static_assert(Entry::Traits::Params::size == 0, "a getter takes no parameters");
      getters_.push_back(GetterEntry{name, &Entry::get});
    }
    return *this;
  }

  // A read-only property returning the compact JSON text of a JSON record at a member path (the
  // record's one declaration in the JSON layer writes it); None when an optional is absent.
  template <auto... Path>
  Class& json_getter(const char* name) {
    static_assert(detail::is_member_path<Path...>, "a JSON property reads a path of data members");
    using Entry = detail::MemberGetter<detail::AsJson, Path...>;
    static_assert(std::is_same_v<typename Entry::Owner, T>, "a member path starts at this class's value");
    getters_.push_back(GetterEntry{name, &Entry::get});
    return *this;
  }

  // A read-only property returning the constructor option of the same name as it was stored.
  Class& option(const char* name) {
    if (options_) {
      for (const Option<T>& entry : *options_) {
        if (std::string_view(entry.arg.name) == name) {
          getters_.push_back(GetterEntry{name, &detail::OptionGetter<T>::get, const_cast<Option<T>*>(&entry)});
          return *this;
        }
      }
    }
    note(std::string(name_) + "." + name + ": no constructor option of that name");
    return *this;
  }

 private:
  using FastEntry = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

  Class& add_method(const char* name, const char* doc, Receiver receiver, int flags, FastEntry entry,
                    void (*attach)(const Signature*), std::vector<Arg> params,
                    std::string (*prepare)(std::vector<Arg>&)) {
    MethodEntry& added = methods_.emplace_back();
    added.def = PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry)),
                            flags, nullptr};
    added.attach = attach;
    note(detail::prepared_signature(added.signature, std::string(name_) + "." + name + "()",
                                    std::move(params), prepare));
    added.doc = docstring(name, added.signature, receiver, doc);
    return *this;
  }

  void set_doc() {
    doc_ = docstring(name_, new_signature_, Receiver::None);
    has_doc_ = true;
  }

  void note(std::string fault) {
    if (definition_error_.empty()) definition_error_ = std::move(fault);
  }

  std::shared_ptr<const Options<T>> options_;
};

}  // namespace vantrel::py

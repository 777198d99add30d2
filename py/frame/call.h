// The generated entry points of bound functions, methods, getters and constructors: call-shape
// parsing, holds, argument conversion with defaults, the call itself and the result conversion.
#pragma once

#include <any>
#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <vantrel/json/number_format.hpp>

#include "frame/arguments.h"
#include "frame/convert.h"
#include "frame/errors.h"
#include "frame/instances.h"
#include "frame/members.h"

namespace vantrel::py {

namespace detail {

template <class... T>
struct TypeList {
  static constexpr size_t size = sizeof...(T);
};

template <class F>
struct FnTraits;
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  using Ret = R;
  using Params = TypeList<A...>;
};
template <class R, class... A>
struct FnTraits<R (*)(A...) noexcept> : FnTraits<R (*)(A...)> {};

// A method is a member function or a free function whose first parameter is the native value;
// a const value takes a shared hold, a mutable one an exclusive hold.
template <class F>
struct MethodTraits;
template <class R, class S, class... A>
struct MethodTraits<R (*)(S, A...)> {
  using Ret = R;
  using Self = S;
  using Params = TypeList<A...>;
};
template <class R, class S, class... A>
struct MethodTraits<R (*)(S, A...) noexcept> : MethodTraits<R (*)(S, A...)> {};
template <class R, class C, class... A>
struct MethodTraits<R (C::*)(A...)> {
  using Ret = R;
  using Self = C&;
  using Params = TypeList<A...>;
};
template <class R, class C, class... A>
struct MethodTraits<R (C::*)(A...) const> {
  using Ret = R;
  using Self = const C&;
  using Params = TypeList<A...>;
};
template <class R, class C, class... A>
struct MethodTraits<R (C::*)(A...) noexcept> : MethodTraits<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct MethodTraits<R (C::*)(A...) const noexcept> : MethodTraits<R (C::*)(A...) const> {};

// A parameter taken as a reference to a class type without a converter is an object of a bound
// class, borrowed shared for the call.
template <class P>
inline constexpr bool is_bound_param =
    std::is_reference_v<P> && std::is_class_v<std::remove_cvref_t<P>> && !has_converter<P>;

template <class V>
bool normalize_default(Arg& param) {
  if (!param.has_default) return true;
  if (!param.default_value.has_value()) return IsOptional<V>::value;  // None
  if (param.default_value.type() == typeid(V)) return true;
  if constexpr (IsOptional<V>::value) {
    Arg inner = param;
    if (!normalize_default<typename V::value_type>(inner)) return false;
    param.default_value = V(std::any_cast<typename V::value_type>(inner.default_value));
    return true;
  } else if constexpr (std::is_arithmetic_v<V>) {
    bool done = false;
    auto try_source = [&]<class S>(S*) {
      if (!done && param.default_value.type() == typeid(S)) {
        param.default_value = static_cast<V>(std::any_cast<S>(param.default_value));
        done = true;
      }
    };
    try_source(static_cast<int*>(nullptr));
    try_source(static_cast<long*>(nullptr));
    try_source(static_cast<long long*>(nullptr));
    try_source(static_cast<unsigned*>(nullptr));
    try_source(static_cast<unsigned long*>(nullptr));
    try_source(static_cast<unsigned long long*>(nullptr));
    try_source(static_cast<double*>(nullptr));
    try_source(static_cast<float*>(nullptr));
    try_source(static_cast<bool*>(nullptr));
    return done;
  } else if constexpr (std::is_constructible_v<V, const char*>) {
    if (param.default_value.type() == typeid(const char*)) {
      param.default_value = V(std::any_cast<const char*>(param.default_value));
      return true;
    }
  }
  return false;
}

// How the text signature shows a default of type V, or nothing when it cannot (give such a default
// with spelled()).
template <class V>
std::optional<std::string> signature_text(const V& value) {
  if constexpr (IsOptional<V>::value) {
    if (!value) return std::string("None");
    return signature_text(*value);
  } else if constexpr (std::is_same_v<V, bool>) {
    return std::string(value ? "True" : "False");
  } else if constexpr (std::is_integral_v<V>) {
    return std::to_string(value);
  } else if constexpr (std::is_floating_point_v<V>) {
    return json::format_double(static_cast<double>(value));
  } else if constexpr (std::is_same_v<V, std::string>) {
    return '"' + value + '"';
  } else if constexpr (requires { Converter<V>::signature_text(value); }) {
    return Converter<V>::signature_text(value);
  } else {
    return std::nullopt;
  }
}

// Brings a declared default to the parameter's type V and gives it its text; false when the
// default cannot be used.
template <class V>
bool prepare_default(Arg& param) {
  if (!normalize_default<V>(param)) return false;
  if (!param.has_default || !param.default_text.empty()) return true;
  std::optional<std::string> text = signature_text(std::any_cast<const V&>(param.default_value));
  if (!text) return false;
  param.default_text = std::move(*text);
  return true;
}

// Converted storage of one parameter for the duration of a call.
template <class P, class = void>
struct ParamSlot {
  using V = std::remove_cvref_t<P>;
  static_assert(has_converter<V>, "no conversion for this parameter type");
  std::optional<V> value;

  void load(PyObject* object, const Arg& param) {
    if (object == nullptr) {
      if (param.default_value.has_value()) {
        value.emplace(std::any_cast<const V&>(param.default_value));
      } else {
        value.emplace();  // a None default
      }
      return;
    }
    try {
      value.emplace(Converter<V>::load(object));
    } catch (DeferredException& failure) {
      throw std::move(failure).for_argument(param.name);
    }
  }
  decltype(auto) get() {
    if constexpr (std::is_lvalue_reference_v<P>) {
      return static_cast<P>(*value);
    } else {
      return std::move(*value);
    }
  }
  static bool prepare(Arg& param) { return prepare_default<V>(param); }
};

template <class P>
struct ParamSlot<P, std::enable_if_t<is_bound_param<P>>> {
  using U = std::remove_cvref_t<P>;
  static_assert(std::is_const_v<std::remove_reference_t<P>>,
                "objects of bound classes are taken as const references");
  Holder holder;
  const U* value = nullptr;

  void load(PyObject* object, const Arg& param) {
    const ClassDef& cls = class_of<U>();
    try {
      holder.acquire(cls, object, Hold::Shared);
    } catch (DeferredException& failure) {
      throw std::move(failure).for_argument(param.name);
    }
    value = value_of<U>(object);
  }
  const U& get() { return *value; }
  static bool prepare(Arg& param) { return !param.has_default; }
};

template <class Params>
struct Invoker;
template <class... P>
struct Invoker<TypeList<P...>> {
  // Checks the declared parameters against the C++ ones; returns a fault description or "".
  static std::string prepare(std::vector<Arg>& params) {
    if (params.size() != sizeof...(P)) {
      return "declares " + std::to_string(params.size()) + " parameters for a function of " +
             std::to_string(sizeof...(P));
    }
    return prepare_each(params, std::index_sequence_for<P...>{});
  }

  template <class Call>
  static decltype(auto) run(PyObject** raw, const Signature& signature, Call&& call) {
    std::tuple<ParamSlot<P>...> slots;
    load(slots, raw, signature, std::index_sequence_for<P...>{});
    return std::apply(
        [&](auto&... slot) -> decltype(auto) { return std::forward<Call>(call)(slot.get()...); },
        slots);
  }

 private:
  template <size_t... I>
  static std::string prepare_each(std::vector<Arg>& params, std::index_sequence<I...>) {
    std::string fault;
    ((fault.empty() && !ParamSlot<P>::prepare(params[I])
          ? (fault = std::string("parameter '") + params[I].name + "' has an unusable default",
             0)
          : 0),
     ...);
    return fault;
  }
  template <size_t... I>
  static void load(std::tuple<ParamSlot<P>...>& slots, PyObject** raw, const Signature& signature,
                   std::index_sequence<I...>) {
    (std::get<I>(slots).load(raw[I], signature.params[I]), ...);
  }
};

template <class R, class Call>
PyObject* finish(Call&& call) {
  static_assert(!std::is_reference_v<R>, "results are returned by value");
  if constexpr (std::is_void_v<R>) {
    call();
    Py_RETURN_NONE;
  } else {
    return to_python(call()).release();
  }
}

// An entry point is generated once per native function, and its signature (names, defaults,
// messages) with it: binding one function under two declarations would give both the second
// one's signature, so it is refused when the second one is registered.
inline const Signature* attach_signature(const Signature* current, const Signature* next) {
  if (current != nullptr && current != next) {
    throw std::logic_error(next->full_name + " binds the native function already bound as " +
                           current->full_name + "; give it a function of its own");
  }
  return next;
}

template <size_t N>
using RawArgs = std::array<PyObject*, (N == 0 ? 1 : N)>;

template <auto F>
struct FunctionEntry {
  using Traits = FnTraits<decltype(F)>;
  static inline const Signature* signature = nullptr;
  static void attach(const Signature* s) { signature = attach_signature(signature, s); }

  static PyObject* call(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
      RawArgs<Traits::Params::size> raw{};
      parse_vectorcall(*signature, args, nargs, kwnames, raw.data());
      return finish<typename Traits::Ret>([&]() -> decltype(auto) {
        return Invoker<typename Traits::Params>::run(
            raw.data(), *signature,
            [](auto&&... a) -> decltype(auto) { return F(std::forward<decltype(a)>(a)...); });
      });
    });
  }
  static PyObject* call_noargs(PyObject*, PyObject*) {
    return guarded([]() -> PyObject* { return finish<typename Traits::Ret>([] { return F(); }); });
  }
};

template <auto F>
struct MethodCall {
  using Traits = MethodTraits<decltype(F)>;
  using Self = typename Traits::Self;
  using T = std::remove_cvref_t<Self>;
  static constexpr Hold hold =
      std::is_const_v<std::remove_reference_t<Self>> ? Hold::Shared : Hold::Exclusive;
  static inline const Signature* signature = nullptr;
  static void attach(const Signature* s) { signature = attach_signature(signature, s); }

  static PyObject* call(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
      RawArgs<Traits::Params::size> raw{};
      parse_vectorcall(*signature, args, nargs, kwnames, raw.data());
      Holder holder;
      holder.acquire(class_of<T>(), self, hold);
      Self value = *value_of<T>(self);
      return finish<typename Traits::Ret>([&]() -> decltype(auto) {
        return Invoker<typename Traits::Params>::run(
            raw.data(), *signature, [&](auto&&... a) -> decltype(auto) {
              return std::invoke(F, value, std::forward<decltype(a)>(a)...);
            });
      });
    });
  }

  static PyObject* get(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
      Holder holder;
      holder.acquire(class_of<T>(), self, hold);
      Self value = *value_of<T>(self);
      return finish<typename Traits::Ret>([&]() -> decltype(auto) { return std::invoke(F, value); });
    });
  }
};

template <auto F>
struct ConstructorEntry {
  using Traits = FnTraits<decltype(F)>;
  using T = typename Traits::Ret;
  static inline const Signature* signature = nullptr;
  static void attach(const Signature* s) { signature = attach_signature(signature, s); }

  static PyObject* call(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
      RawArgs<Traits::Params::size> raw{};
      parse_tuple_and_dict(*signature, args, kwargs, raw.data());
      T value = Invoker<typename Traits::Params>::run(
          raw.data(), *signature,
          [](auto&&... a) -> T { return F(std::forward<decltype(a)>(a)...); });
      return create_object_of_type<T>(class_of<T>(), type, std::move(value)).release();
    });
  }
};

inline std::string prepared_signature(Signature& out, std::string full_name,
                                      std::vector<Arg> params,
                                      std::string (*prepare)(std::vector<Arg>&)) {
  try {
    std::string fault = prepare(params);
    out = make_signature(full_name, std::move(params));
    return fault.empty() ? fault : full_name + ": " + fault;
  } catch (const std::exception& error) {
    return error.what();
  }
}

}  // namespace detail

}  // namespace vantrel::py

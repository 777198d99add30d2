// Declared parameters of a Python-facing call, the text signature written from them and the parser
// that matches a vector call to them, with the interpreter's wording for every wrong call shape.
#pragma once

#include <any>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "frame/python.h"

namespace vantrel::py {

struct NoneDefault {};
// Default value None: the parameter is optional and receives its absent value when omitted.
inline constexpr NoneDefault none{};

// A default that the text signature shows as written here rather than in its shortest form:
// arg("nugget") = spelled("1.0e-9", 1.0e-9).
template <class T>
struct Spelled {
  const char* text;
  T value;
};
template <class T>
Spelled<T> spelled(const char* text, T value) {
  return Spelled<T>{text, std::move(value)};
}

template <class D>
inline constexpr bool is_spelled = false;
template <class T>
inline constexpr bool is_spelled<Spelled<T>> = true;

// One declared parameter: py::arg("x"), py::arg("n") = 5, py::arg("backend") = py::none,
// py::kw_only("seed") = 1, py::pos_only("x"). The default is stored with the parameter, and the
// text signature shows it as Python would read it back: None, True and False, integers in decimal,
// floats in the shortest form that reads back the same, texts in double quotes.
struct Arg {
  const char* name = "";
  bool keyword_only = false;
  bool positional_only = false;
  bool has_default = false;
  std::any default_value;    // empty for a None default
  std::string default_text;  // set when the default is prepared for the parameter's type, or spelled

  template <class V>
  Arg operator=(V&& value) const {
    Arg result = *this;
    result.has_default = true;
    using D = std::decay_t<V>;
    if constexpr (is_spelled<D>) {
      result.default_value = value.value;
      result.default_text = value.text;
    } else if constexpr (std::is_same_v<D, NoneDefault>) {
      result.default_text = "None";
    } else {
      result.default_value = D(std::forward<V>(value));
    }
    return result;
  }
};

inline Arg arg(const char* name) {
  Arg result;
  result.name = name;
  return result;
}
inline Arg kw_only(const char* name) {
  Arg result = arg(name);
  result.keyword_only = true;
  return result;
}
inline Arg pos_only(const char* name) {
  Arg result = arg(name);
  result.positional_only = true;
  return result;
}

// The parameters of one callable, in declaration order: positional-only, then positional-or-keyword,
// then keyword-only.
struct Signature {
  std::string full_name;  // "Class.method()" or "function()"
  std::vector<Arg> params;
  size_t positional_only = 0;
  size_t positional = 0;           // parameters that may be given by position
  size_t required_positional = 0;  // leading positional parameters without a default
};

// Builds a signature; throws std::logic_error for an impossible parameter order.
Signature make_signature(std::string full_name, std::vector<Arg> params);

// What the interpreter passes before the declared parameters, as the text signature shows it.
enum class Receiver { None, Self, Cls };

// The docstring of a callable: its text signature ("name($self, a, b=1, /, c, *, d)"), the line
// "--", an empty line, then `body` when there is one. Python reads the signature from it.
std::string docstring(std::string_view name, const Signature& signature, Receiver receiver,
                      const char* body = nullptr);

// Matches positional arguments and keyword names to the parameters: out[i] is the borrowed object
// given for parameter i, or null when it was omitted. Throws DeferredException (TypeError) for a
// wrong call shape.
void parse_vectorcall(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames, PyObject** out);
// The same for a call given as an argument tuple and an optional keyword dictionary (tp_new).
void parse_tuple_and_dict(const Signature& signature, PyObject* args, PyObject* kwargs,
                          PyObject** out);

}  // namespace vantrel::py

#include "frame/arguments.h"

#include <cstring>
#include <stdexcept>

#include "frame/errors.h"

namespace vantrel::py {
namespace {

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'
std::string quoted_list(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i != 0) {
      if (names.size() > 2) text += ',';
      text += i + 1 == names.size() ? " and " : " ";
    }
    text += '\'' + names[i] + '\'';
  }
  return text;
}

[[noreturn]] void too_many_positional(const Signature& sig, Py_ssize_t given) {
  const char* was = given == 1 ? "was" : "were";
  std::string text = sig.full_name;
  if (sig.required_positional != sig.positional) {
    text += " takes from " + std::to_string(sig.required_positional) + " to " +
            std::to_string(sig.positional);
  } else {
    text += " takes " + std::to_string(sig.positional);
  }
  text += " positional arguments but " + std::to_string(given) + " " + was + " given";
  throw type_error_from_string(std::move(text));
}

[[noreturn]] void missing(const Signature& sig, const char* kind,
                          const std::vector<std::string>& names) {
  throw type_error_from_string(sig.full_name + " missing " + std::to_string(names.size()) +
                               " required " + kind + " " +
                               (names.size() == 1 ? "argument" : "arguments") + ": " +
                               quoted_list(names));
}

// Index of the parameter named `name` that may be given by keyword, -1 when none; sets
// `positional_only` when the name belongs to a positional-only parameter instead.
long find_keyword(const Signature& sig, std::string_view name, bool& positional_only) {
  positional_only = false;
  for (size_t i = 0; i < sig.params.size(); ++i) {
    if (name == sig.params[i].name) {
      if (i < sig.positional_only) {
        positional_only = true;
        return -1;
      }
      return static_cast<long>(i);
    }
  }
  return -1;
}

void match(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* const* kwnames,
           PyObject* const* kwvalues, Py_ssize_t nkw, PyObject** out) {
  const size_t count = sig.params.size();
  for (size_t i = 0; i < count; ++i) out[i] = nullptr;

  if (static_cast<size_t>(nargs) > sig.positional) too_many_positional(sig, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];

  std::vector<std::string> positional_only_by_keyword;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = kwnames[k];
    const char* name = PyUnicode_Check(key) ? PyUnicode_AsUTF8(key) : nullptr;
    if (name == nullptr) {
      PyErr_Clear();
      throw type_error_from_string(sig.full_name + " keywords must be strings");
    }
    bool positional_only = false;
    long index = find_keyword(sig, name, positional_only);
    if (positional_only) {
      positional_only_by_keyword.emplace_back(name);
      continue;
    }
    if (index < 0) {
      throw type_error_from_string(sig.full_name + " got an unexpected keyword argument '" +
                                   name + "'");
    }
    if (out[index] != nullptr) {
      throw type_error_from_string(sig.full_name + " got multiple values for argument '" + name +
                                   "'");
    }
    out[index] = kwvalues[k];
  }
  if (!positional_only_by_keyword.empty()) {
    throw type_error_from_string(sig.full_name +
                                 " got some positional-only arguments passed as keyword "
                                 "arguments: " +
                                 quoted_list(positional_only_by_keyword));
  }

  std::vector<std::string> names;
  for (size_t i = static_cast<size_t>(nargs); i < sig.required_positional; ++i) {
    if (out[i] == nullptr) names.emplace_back(sig.params[i].name);
  }
  if (!names.empty()) missing(sig, "positional", names);
  for (size_t i = sig.positional; i < count; ++i) {
    if (out[i] == nullptr && !sig.params[i].has_default) names.emplace_back(sig.params[i].name);
  }
  if (!names.empty()) missing(sig, "keyword", names);
}

}  // namespace

Signature make_signature(std::string full_name, std::vector<Arg> params) {
  Signature sig;
  sig.full_name = std::move(full_name);
  bool seen_keyword_only = false;
  bool seen_default = false;
  for (size_t i = 0; i < params.size(); ++i) {
    const Arg& param = params[i];
    if (param.positional_only) {
      if (i != sig.positional_only) {
        throw std::logic_error(sig.full_name + ": positional-only parameter '" + param.name +
                               "' must come first");
      }
      ++sig.positional_only;
    }
    if (param.keyword_only) {
      seen_keyword_only = true;
      continue;
    }
    if (seen_keyword_only) {
      throw std::logic_error(sig.full_name + ": parameter '" + param.name +
                             "' follows a keyword-only parameter");
    }
    if (param.has_default) {
      seen_default = true;
    } else if (seen_default) {
      throw std::logic_error(sig.full_name + ": required parameter '" + param.name +
                             "' follows a parameter with a default");
    } else {
      ++sig.required_positional;
    }
    ++sig.positional;
  }
  sig.params = std::move(params);
  return sig;
}

std::string docstring(std::string_view name, const Signature& signature, Receiver receiver, const char* body) {
  std::string text(name);
  text += '(';
  bool first = true;
  auto separate = [&] {
    if (!first) text += ", ";
    first = false;
  };
  if (receiver != Receiver::None) {
    separate();
    text += receiver == Receiver::Self ? "$self" : "$cls";
  }
  bool keyword_marker = false;
  for (size_t i = 0; i < signature.params.size(); ++i) {
    const Arg& param = signature.params[i];
    if (param.keyword_only && !keyword_marker) {
      separate();
      text += '*';
      keyword_marker = true;
    }
    separate();
    text += param.name;
    if (param.has_default) text += '=' + param.default_text;
    if (signature.positional_only != 0 && i + 1 == signature.positional_only) {
      separate();
      text += '/';
    }
  }
  text += ")\n--\n\n";
  if (body != nullptr) text += body;
  return text;
}

void parse_vectorcall(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames, PyObject** out) {
  nargs = PyVectorcall_NARGS(nargs);
  Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  PyObject* const* names = nkw == 0 ? nullptr : &PyTuple_GET_ITEM(kwnames, 0);
  match(signature, args, nargs, names, args + nargs, nkw, out);
}

void parse_tuple_and_dict(const Signature& signature, PyObject* args, PyObject* kwargs,
                          PyObject** out) {
  Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  std::vector<PyObject*> names;
  std::vector<PyObject*> values;
  if (kwargs != nullptr) {
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &position, &key, &value)) {
      names.push_back(key);
      values.push_back(value);
    }
  }
  PyObject* const* positional = nargs == 0 ? nullptr : &PyTuple_GET_ITEM(args, 0);
  match(signature, positional, nargs, names.data(), values.data(),
        static_cast<Py_ssize_t>(names.size()), out);
}

}  // namespace vantrel::py

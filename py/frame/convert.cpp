#include "frame/convert.h"

#include <string_view>

namespace vantrel::py {

long long load_signed(PyObject* object, long long min, long long max) {
  long long value = PyLong_AsLongLong(object);
  if (value == -1 && PyErr_Occurred()) throw DeferredException::fetch();
  if (value < min || value > max) {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    throw DeferredException::fetch();
  }
  return value;
}

unsigned long long load_unsigned(PyObject* object, unsigned long long max) {
  // Plain ints (the elements of index lists, millions at a time) skip the __index__ call; one that
  // fits a signed 64-bit integer and is not negative reads without the general unsigned routine,
  // which goes through a byte array for anything wider than one digit.
  if (PyLong_CheckExact(object)) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
    if (value == -1 && PyErr_Occurred()) throw DeferredException::fetch();
    if (overflow == 0 && value >= 0 && static_cast<unsigned long long>(value) <= max) {
      return static_cast<unsigned long long>(value);
    }
  }
  Ref index = PyLong_CheckExact(object) ? Ref::borrow(object) : check(PyNumber_Index(object));
  unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    throw DeferredException::fetch();
  }
  if (value > max) {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    throw DeferredException::fetch();
  }
  return value;
}

double load_double(PyObject* object) {
  if (PyFloat_CheckExact(object)) return PyFloat_AS_DOUBLE(object);
  double value = PyFloat_AsDouble(object);
  if (value == -1.0 && PyErr_Occurred()) throw DeferredException::fetch();
  return value;
}

std::string Converter<std::string>::load(PyObject* object) {
  if (!PyUnicode_Check(object)) throw wrong_type(object, "PyString");
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(object, &size);
  if (data == nullptr) throw DeferredException::fetch();
  return std::string(data, static_cast<size_t>(size));
}

Ref Converter<std::string>::cast(const std::string& value) {
  return check(PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
}

std::filesystem::path Converter<std::filesystem::path>::load(PyObject* object) {
  Ref path = check(PyOS_FSPath(object));
  if (PyBytes_Check(path.get())) {
    return std::filesystem::path(
        std::string(PyBytes_AS_STRING(path.get()), static_cast<size_t>(PyBytes_GET_SIZE(path.get()))));
  }
  // Names that are not valid text (undecodable bytes kept as surrogates) round-trip through the
  // file-system encoding.
  Ref encoded = check(PyUnicode_EncodeFSDefault(path.get()));
  return std::filesystem::path(std::string(PyBytes_AS_STRING(encoded.get()),
                                           static_cast<size_t>(PyBytes_GET_SIZE(encoded.get()))));
}

TextPath Converter<TextPath>::load(PyObject* object) {
  Ref path = check(PyOS_FSPath(object));
  if (!PyUnicode_Check(path.get())) throw wrong_type(path.get(), "PyString");
  Ref encoded = check(PyUnicode_EncodeFSDefault(path.get()));
  return TextPath{std::filesystem::path(std::string(PyBytes_AS_STRING(encoded.get()),
                                                    static_cast<size_t>(PyBytes_GET_SIZE(encoded.get()))))};
}

Ref Converter<std::filesystem::path>::cast(const std::filesystem::path& value) {
  const std::string& native = value.native();
  return check(PyUnicode_DecodeFSDefaultAndSize(native.data(), static_cast<Py_ssize_t>(native.size())));
}

Flag Converter<Flag>::load(PyObject* object) {
  if (object == Py_True) return Flag{true};
  if (object == Py_False) return Flag{false};
  const std::string_view type_name(Py_TYPE(object)->tp_name);
  if (type_name == "numpy.bool" || type_name == "numpy.bool_") {
    const int truth = PyObject_IsTrue(object);
    if (truth < 0) throw DeferredException::fetch();
    return Flag{truth != 0};
  }
  throw wrong_type(object, "bool");
}

namespace {

template <class T>
Ref float_rows_of(const T* values, std::size_t rows, std::size_t width) {
  // The rows are lists, which the cyclic collector tracks: left on, it would run every few hundred
  // rows over all the young ones. It is paused while they are built (they stay tracked, so it sees
  // them on its next run) and restored as it was, whatever happens.
  struct PausedCollector {
    int was_enabled = PyGC_Disable();
    ~PausedCollector() {
      if (was_enabled) PyGC_Enable();
    }
  } paused;
  Ref list = check(PyList_New(static_cast<Py_ssize_t>(rows)));
  for (std::size_t i = 0; i < rows; ++i) {
    // Owned by the outer list from here (unset items are allowed), so a failure below releases it
    // with the list.
    PyObject* row = check(PyList_New(static_cast<Py_ssize_t>(width))).release();
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), row);
    const T* v = values + i * width;
    for (std::size_t k = 0; k < width; ++k) {
      PyList_SET_ITEM(row, static_cast<Py_ssize_t>(k), check(PyFloat_FromDouble(static_cast<double>(v[k]))).release());
    }
  }
  return list;
}

}  // namespace

Ref float_rows(const double* values, std::size_t rows, std::size_t width) {
  return float_rows_of(values, rows, width);
}

Ref float_rows(const float* values, std::size_t rows, std::size_t width) {
  return float_rows_of(values, rows, width);
}

PyObject* const* tuple_items(PyObject* object, std::size_t length) {
  if (!PyTuple_Check(object)) throw wrong_type(object, "PyTuple");
  const auto size = static_cast<std::size_t>(PyTuple_GET_SIZE(object));
  if (size != length) {
    throw value_error_from_string("expected tuple of length " + std::to_string(length) +
                                  ", but got tuple of length " + std::to_string(size));
  }
  return &PyTuple_GET_ITEM(object, 0);
}

Ref sequence_items(PyObject* object) {
  // A str is a sequence of characters, but never what a list parameter means.
  if (PyUnicode_Check(object)) throw type_error_from_string("Can't extract `str` to `Vec`");
  if (!PySequence_Check(object)) throw wrong_type(object, "Sequence");
  return check(PySequence_Fast(object, "expected a sequence"));
}

}  // namespace vantrel::py

// Conversions between Python objects and C++ values: Converter<T>::load reads an argument (throwing
// DeferredException), Converter<T>::cast builds a new reference for a result (throwing likewise).
// Any class type without a converter is a bound class (see binding.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "frame/errors.h"

namespace vantrel::py {

template <class T, class = void>
struct Converter {
  static constexpr bool known = false;
};

template <class T>
inline constexpr bool has_converter = Converter<std::remove_cvref_t<T>>::known;

template <class T>
T load(PyObject* object) {
  return Converter<T>::load(object);
}

// A new instance of the bound class of T (defined in binding.h).
template <class T>
Ref new_object(T value);

// A result as a new reference: through its converter, or as an instance of its bound class.
template <class T>
Ref to_python(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (has_converter<V>) {
    return Converter<V>::cast(std::forward<T>(value));
  } else {
    return new_object<V>(V(std::forward<T>(value)));
  }
}

// Any Python object, taken as it is.
template <>
struct Converter<Ref> {
  static constexpr bool known = true;
  static Ref load(PyObject* object) { return Ref::borrow(object); }
  static Ref cast(Ref value) {
    if (!value) return Ref::borrow(Py_None);
    return value;
  }
};

template <>
struct Converter<bool> {
  static constexpr bool known = true;
  static bool load(PyObject* object) {
    if (object == Py_True) return true;
    if (object == Py_False) return false;
    throw wrong_type(object, "bool");
  }
  static Ref cast(bool value) { return Ref::borrow(value ? Py_True : Py_False); }
};

// A boolean option that also takes a NumPy boolean scalar (what a mask or a comparison of arrays
// gives); anything else but True and False is refused like a plain bool.
struct Flag {
  bool value = false;
  explicit operator bool() const { return value; }
};

template <>
struct Converter<Flag> {
  static constexpr bool known = true;
  static Flag load(PyObject* object);
  static Ref cast(Flag flag) { return Converter<bool>::cast(flag.value); }
  static std::string signature_text(Flag flag) { return flag.value ? "True" : "False"; }
};

// Integers go through __index__: floats are refused, and values out of range are OverflowError.
long long load_signed(PyObject* object, long long min, long long max);
unsigned long long load_unsigned(PyObject* object, unsigned long long max);

template <class T>
struct Converter<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static constexpr bool known = true;
  static T load(PyObject* object) {
    if constexpr (std::is_signed_v<T>) {
      return static_cast<T>(load_signed(object, std::numeric_limits<T>::min(),
                                        std::numeric_limits<T>::max()));
    } else {
      return static_cast<T>(load_unsigned(object, std::numeric_limits<T>::max()));
    }
  }
  static Ref cast(T value) {
    if constexpr (std::is_signed_v<T>) {
      return check(PyLong_FromLongLong(static_cast<long long>(value)));
    } else {
      return check(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(value)));
    }
  }
};

double load_double(PyObject* object);

template <class T>
struct Converter<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static constexpr bool known = true;
  static T load(PyObject* object) { return static_cast<T>(load_double(object)); }
  static Ref cast(T value) { return check(PyFloat_FromDouble(static_cast<double>(value))); }
};

template <>
struct Converter<std::string> {
  static constexpr bool known = true;
  static std::string load(PyObject* object);
  static Ref cast(const std::string& value);
};

// A path argument: str, bytes or any os.PathLike object.
template <>
struct Converter<std::filesystem::path> {
  static constexpr bool known = true;
  static std::filesystem::path load(PyObject* object);
  static Ref cast(const std::filesystem::path& value);
};

// A path argument that names its file as text: a str, or an os.PathLike object whose path is a str.
// A bytes path is refused like a bytes text ("'bytes' object cannot be converted to 'PyString'");
// the text is encoded with the file-system encoding, as for std::filesystem::path.
struct TextPath {
  std::filesystem::path path;
  std::string string() const { return path.string(); }
};

template <>
struct Converter<TextPath> {
  static constexpr bool known = true;
  static TextPath load(PyObject* object);
};

// None is the absent value.
template <class T>
struct Converter<std::optional<T>> {
  static constexpr bool known = true;
  static std::optional<T> load(PyObject* object) {
    if (object == Py_None) return std::nullopt;
    return Converter<T>::load(object);
  }
  static Ref cast(std::optional<T> value) {
    if (!value) return Ref::borrow(Py_None);
    return to_python(std::move(*value));
  }
};

// Any sequence except str (a string is never taken as a sequence of its characters).
Ref sequence_items(PyObject* object);  // a list or tuple holding the items

// A one-dimensional NumPy array (exactly numpy.ndarray, any strides, native byte order) whose items
// all convert, read straight from its buffer: uint64 (or int64 without a negative value) for
// unsigned 64-bit integers, float64 for doubles and floats. The values are those the item-by-item
// conversion gives; false, with nothing read, for anything else, which then takes that path and its
// errors. Defined with the NumPy support (numpy.cpp).
bool load_numpy_items(PyObject* object, std::vector<std::uint64_t>& values);
bool load_numpy_items(PyObject* object, std::vector<double>& values);
bool load_numpy_items(PyObject* object, std::vector<float>& values);

template <class T>
inline constexpr bool numpy_items_type =
    std::is_same_v<T, std::uint64_t> || std::is_same_v<T, double> || std::is_same_v<T, float>;

// Converting a long list takes seconds with the lock held, and no engine polls meanwhile: every
// 2^16 items the signal handlers run here, and a Ctrl-C ends the conversion with KeyboardInterrupt.
// Handlers (and the collections the interpreter runs there) are Python code that may change the
// list being read, so callers read its length and items afresh after each item.
inline void answer_signals_every(std::size_t item) {
  if ((item & 0xFFFF) == 0xFFFF && PyErr_CheckSignals() != 0) throw DeferredException::fetch();
}

// Whether an argument may be such an array: lists and tuples, the common case, are not.
inline bool maybe_numpy_array(PyObject* object) { return !PyList_CheckExact(object) && !PyTuple_CheckExact(object); }

template <class T>
struct Converter<std::vector<T>> {
  static constexpr bool known = true;
  static std::vector<T> load(PyObject* object) {
    if constexpr (numpy_items_type<T>) {
      std::vector<T> values;
      if (maybe_numpy_array(object) && load_numpy_items(object, values)) return values;
    }
    Ref items = sequence_items(object);
    std::vector<T> values;
    values.reserve(static_cast<size_t>(PySequence_Fast_GET_SIZE(items.get())));
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.get()); ++i) {
      answer_signals_every(static_cast<std::size_t>(i));
      values.push_back(Converter<T>::load(PySequence_Fast_GET_ITEM(items.get(), i)));
    }
    return values;
  }
  // Elements are moved out of a vector passed by value or as an rvalue.
  template <class V>
  static Ref cast(V&& values) {
    Ref list = check(PyList_New(static_cast<Py_ssize_t>(values.size())));
    for (std::size_t i = 0; i < values.size(); ++i) {
      Ref item;
      if constexpr (std::is_same_v<T, bool>) {
        item = Converter<bool>::cast(static_cast<bool>(values[i]));
      } else if constexpr (std::is_lvalue_reference_v<V>) {
        item = to_python(values[i]);
      } else {
        item = to_python(std::move(values[i]));
      }
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return list;
  }
};

// Results only: a row-major block of rows x width values as a list of rows, each a list of floats (what
// a std::vector<std::vector<double>> becomes, without a vector per row).
Ref float_rows(const double* values, std::size_t rows, std::size_t width);
// The same for single-precision values, each widened to the double of the same value.
Ref float_rows(const float* values, std::size_t rows, std::size_t width);

// The items of a tuple argument of exactly `length` items. Anything but a tuple is TypeError
// "'{type}' object cannot be converted to 'PyTuple'" (named after the parameter by the frame); a
// tuple of another length is ValueError "expected tuple of length {}, but got tuple of length {}",
// which names no parameter.
PyObject* const* tuple_items(PyObject* object, std::size_t length);

// Pairs, tuples and fixed-size arrays are Python tuples both ways: an argument must be a tuple of
// exactly their length, its items converted in order (the first failure ends the conversion).
template <class... T>
struct Converter<std::tuple<T...>> {
  static constexpr bool known = true;
  static std::tuple<T...> load(PyObject* object) {
    return load_items(tuple_items(object, sizeof...(T)), std::index_sequence_for<T...>{});
  }
  static Ref cast(std::tuple<T...> values) {
    Ref tuple = check(PyTuple_New(sizeof...(T)));
    fill(tuple.get(), std::move(values), std::index_sequence_for<T...>{});
    return tuple;
  }

 private:
  template <size_t... I>
  static std::tuple<T...> load_items(PyObject* const* items, std::index_sequence<I...>) {
    // Braced initialisation converts the items in order.
    return std::tuple<T...>{Converter<T>::load(items[I])...};
  }
  template <size_t... I>
  static void fill(PyObject* tuple, std::tuple<T...>&& values, std::index_sequence<I...>) {
    (PyTuple_SET_ITEM(tuple, I, to_python(std::move(std::get<I>(values))).release()), ...);
  }
};

template <class A, class B>
struct Converter<std::pair<A, B>> {
  static constexpr bool known = true;
  static std::pair<A, B> load(PyObject* object) {
    PyObject* const* items = tuple_items(object, 2);
    A first = Converter<A>::load(items[0]);
    return std::pair<A, B>(std::move(first), Converter<B>::load(items[1]));
  }
  static Ref cast(std::pair<A, B> value) {
    return Converter<std::tuple<A, B>>::cast(
        std::tuple<A, B>(std::move(value.first), std::move(value.second)));
  }
};

template <class T, std::size_t N>
struct Converter<std::array<T, N>> {
  static constexpr bool known = true;
  static std::array<T, N> load(PyObject* object) {
    PyObject* const* items = tuple_items(object, N);
    std::array<T, N> values;
    for (std::size_t i = 0; i < N; ++i) values[i] = Converter<T>::load(items[i]);
    return values;
  }
  static Ref cast(const std::array<T, N>& values) {
    Ref tuple = check(PyTuple_New(static_cast<Py_ssize_t>(N)));
    for (std::size_t i = 0; i < N; ++i) {
      PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), to_python(values[i]).release());
    }
    return tuple;
  }
};

}  // namespace vantrel::py

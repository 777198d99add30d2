#include "frame/numpy.h"

#include "frame/rows.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace vantrel::py {
namespace {

using npy_intp = Py_ssize_t;

constexpr int kCContiguous = 0x0001;
constexpr int kAligned = 0x0100;
constexpr int kWriteable = 0x0400;
constexpr int kTypeDouble = 12;

// Slots of the C API table used here (stable across NumPy 1 and 2).
constexpr int kSlotArrayType = 2;
constexpr int kSlotNew = 93;
constexpr int kSlotSetBaseObject = 282;

using NewArray = PyObject* (*)(PyTypeObject*, int, const npy_intp*, int, const npy_intp*, void*,
                               int, int, PyObject*);
using SetBaseObject = int (*)(PyObject*, PyObject*);

// The API table, taken once (under the interpreter lock) and kept for the process.
void** api() {
  static void** table = nullptr;
  if (table != nullptr) return table;
  Ref numpy = check(PyImport_ImportModule("numpy"));
  Ref version = check(PyObject_GetAttrString(numpy.get(), "__version__"));
  const char* text = PyUnicode_AsUTF8(version.get());
  if (text == nullptr) throw DeferredException::fetch();
  int major = std::atoi(text);
  const char* module_name = major >= 2 ? "numpy._core.multiarray" : "numpy.core.multiarray";
  Ref multiarray = check(PyImport_ImportModule(module_name));
  Ref capsule = check(PyObject_GetAttrString(multiarray.get(), "_ARRAY_API"));
  void* pointer = PyCapsule_GetPointer(capsule.get(), nullptr);
  if (pointer == nullptr) throw DeferredException::fetch();
  table = static_cast<void**>(pointer);
  return table;
}

template <class Fn>
Fn slot(int index) {
  return reinterpret_cast<Fn>(api()[index]);
}

PyTypeObject* array_type() { return static_cast<PyTypeObject*>(api()[kSlotArrayType]); }

using detail::NumpyElement;

// The buffer format of the element in native byte order; NumPy describes its uint64 as unsigned
// long ("L") where that is 64 bits wide, else as unsigned long long ("Q").
bool is_element_format(const char* format, NumpyElement element) {
  if (format == nullptr) return false;
  std::string_view f(format);
  if (element == NumpyElement::Bool) return f == "?";
  if (!f.empty() && (f.front() == '=' || f.front() == '@' ||
                     f.front() == (std::endian::native == std::endian::little ? '<' : '>'))) {
    f.remove_prefix(1);
  }
  if (element == NumpyElement::U64) return f == "Q" || (f == "L" && sizeof(unsigned long) == 8);
  return f == "d";
}

// The array's buffer with shape and strides when `object` is an array of the element type and
// dimensions asked for; false (nothing held) otherwise.
bool acquire_buffer(PyObject* object, NumpyElement element, int dims, Py_buffer& view) {
  if (!PyObject_TypeCheck(object, array_type())) return false;
  if (PyObject_GetBuffer(object, &view, PyBUF_RECORDS_RO) != 0) {
    PyErr_Clear();  // an element type the buffer protocol cannot describe: simply not accepted
    return false;
  }
  const Py_ssize_t itemsize = element == NumpyElement::Bool ? 1 : 8;
  if (view.ndim != dims || view.itemsize != itemsize || !is_element_format(view.format, element)) {
    PyBuffer_Release(&view);
    return false;
  }
  return true;
}

Ref owned_f64_array(std::vector<double> values, int nd, const npy_intp* dims) {
  auto* owned = new std::vector<double>(std::move(values));
  Ref capsule = Ref::steal(PyCapsule_New(owned, nullptr, [](PyObject* c) {
    delete static_cast<std::vector<double>*>(PyCapsule_GetPointer(c, nullptr));
  }));
  if (!capsule) {
    delete owned;
    throw DeferredException::fetch();
  }
  Ref array = check(slot<NewArray>(kSlotNew)(array_type(), nd, dims, kTypeDouble, nullptr,
                                             owned->empty() ? nullptr : owned->data(), 0,
                                             kCContiguous | kAligned | kWriteable, nullptr));
  if (!owned->empty()) {
    // The array keeps the buffer's owner alive (the call steals the capsule reference).
    check_status(slot<SetBaseObject>(kSlotSetBaseObject)(array.get(), capsule.release()));
  }
  return array;
}

// An array argument's buffer held for reading elements by their index, with the strides the
// buffer reports: any C- or Fortran-contiguous array is read in place, in whichever order the
// caller walks it. Other layouts are refused as the views refuse them.
class IndexedBuffer {
 public:
  IndexedBuffer(PyObject* array, NumpyElement element, int dims) {
    if (!acquire_buffer(array, element, dims, view_)) {
      // The argument was accepted, so only a change of the array since then gets here.
      throw wrong_type(array, detail::numpy_array_type_name(element, dims));
    }
    if (!PyBuffer_IsContiguous(&view_, 'C') && !PyBuffer_IsContiguous(&view_, 'F')) {
      PyBuffer_Release(&view_);
      throw type_error_from_string("The given array is not contiguous");
    }
  }
  ~IndexedBuffer() { PyBuffer_Release(&view_); }
  IndexedBuffer(const IndexedBuffer&) = delete;
  IndexedBuffer& operator=(const IndexedBuffer&) = delete;

  std::size_t extent(int axis) const { return static_cast<std::size_t>(view_.shape[axis]); }
  Py_ssize_t stride(int axis) const { return view_.strides[axis]; }
  const char* data() const { return static_cast<const char*>(view_.buf); }

 private:
  Py_buffer view_{};
};

// Buffers need not be aligned (an array over a bytes object at an odd offset).
double read_f64(const char* element) {
  double value;
  std::memcpy(&value, element, sizeof value);
  return value;
}

template <class Out>
std::vector<std::vector<Out>> indexed_rows(PyObject* array) {
  constexpr bool boolean = std::is_same_v<Out, bool>;
  const IndexedBuffer buffer(array, detail::numpy_element<Out>(), 2);
  const std::size_t cols = buffer.extent(1);
  std::vector<std::vector<Out>> rows(buffer.extent(0));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::vector<Out>& row = rows[i];
    row.reserve(cols);
    const char* start = buffer.data() + static_cast<Py_ssize_t>(i) * buffer.stride(0);
    for (std::size_t j = 0; j < cols; ++j) {
      const char* element = start + static_cast<Py_ssize_t>(j) * buffer.stride(1);
      if constexpr (boolean) {
        row.push_back(*reinterpret_cast<const std::uint8_t*>(element) != 0);
      } else {
        row.push_back(read_f64(element));
      }
    }
  }
  return rows;
}

// The buffer of `object` when it is exactly numpy.ndarray (a subclass may change what its items
// are: a masked array's masked items, a matrix's rows) of `dims` dimensions; false otherwise, with
// nothing held. The type's name is compared first so that no argument imports NumPy.
bool exact_array_buffer(PyObject* object, int dims, Py_buffer& view) {
  if (std::strcmp(Py_TYPE(object)->tp_name, "numpy.ndarray") != 0 || Py_TYPE(object) != array_type()) return false;
  if (PyObject_GetBuffer(object, &view, PyBUF_RECORDS_RO) != 0) {
    PyErr_Clear();
    return false;
  }
  if (view.ndim != dims || view.itemsize != 8) {
    PyBuffer_Release(&view);
    return false;
  }
  return true;
}

bool is_int64_format(const char* format) {
  if (format == nullptr) return false;
  std::string_view f(format);
  if (!f.empty() && (f.front() == '=' || f.front() == '@' ||
                     f.front() == (std::endian::native == std::endian::little ? '<' : '>'))) {
    f.remove_prefix(1);
  }
  return f == "q" || (f == "l" && sizeof(long) == 8);
}

struct ReleasedBuffer {
  Py_buffer& view;
  ~ReleasedBuffer() { PyBuffer_Release(&view); }
};

// Element i of a one-dimensional buffer (buffers need not be aligned).
template <class In>
In element_at(const Py_buffer& view, Py_ssize_t i) {
  In value;
  std::memcpy(&value, static_cast<const char*>(view.buf) + i * view.strides[0], sizeof value);
  return value;
}

template <class Out, class In>
void read_items(const Py_buffer& view, std::vector<Out>& values) {
  const Py_ssize_t n = view.shape[0];
  values.resize(static_cast<std::size_t>(n));
  if constexpr (std::is_same_v<Out, In>) {
    if (view.strides[0] == static_cast<Py_ssize_t>(sizeof(In))) {
      if (n > 0) std::memcpy(values.data(), view.buf, static_cast<std::size_t>(n) * sizeof(In));
      return;
    }
  }
  for (Py_ssize_t i = 0; i < n; ++i) values[static_cast<std::size_t>(i)] = static_cast<Out>(element_at<In>(view, i));
}

template <class Out>
bool load_f64_items(PyObject* object, std::vector<Out>& values) {
  Py_buffer view{};
  if (!exact_array_buffer(object, 1, view)) return false;
  const ReleasedBuffer release{view};
  if (!is_element_format(view.format, NumpyElement::F64)) return false;
  read_items<Out, double>(view, values);
  return true;
}

template <class Out>
bool load_f64_rows(PyObject* object, std::vector<Out>& values, std::size_t& count, std::size_t& width) {
  Py_buffer view{};
  if (!exact_array_buffer(object, 2, view)) return false;
  const ReleasedBuffer release{view};
  if (!is_element_format(view.format, NumpyElement::F64)) return false;
  const auto rows = static_cast<std::size_t>(view.shape[0]);
  const auto cols = rows == 0 ? 0 : static_cast<std::size_t>(view.shape[1]);
  values.resize(rows * cols);
  const char* data = static_cast<const char*>(view.buf);
  const bool packed = view.strides[1] == static_cast<Py_ssize_t>(sizeof(double)) &&
                      view.strides[0] == static_cast<Py_ssize_t>(cols * sizeof(double));
  if (std::is_same_v<Out, double> && packed) {
    if (!values.empty()) std::memcpy(values.data(), data, values.size() * sizeof(double));
  } else {
    for (std::size_t i = 0; i < rows; ++i) {
      const char* row = data + static_cast<Py_ssize_t>(i) * view.strides[0];
      Out* out = values.data() + i * cols;
      for (std::size_t j = 0; j < cols; ++j) {
        out[j] = static_cast<Out>(read_f64(row + static_cast<Py_ssize_t>(j) * view.strides[1]));
      }
    }
  }
  count = rows;
  width = cols;
  return true;
}

}  // namespace

bool load_numpy_items(PyObject* object, std::vector<std::uint64_t>& values) {
  Py_buffer view{};
  if (!exact_array_buffer(object, 1, view)) return false;
  const ReleasedBuffer release{view};
  if (is_element_format(view.format, NumpyElement::U64)) {
    read_items<std::uint64_t, std::uint64_t>(view, values);
    return true;
  }
  if (!is_int64_format(view.format)) return false;
  // A negative value is refused by the item-by-item path, which names it.
  for (Py_ssize_t i = 0; i < view.shape[0]; ++i) {
    if (element_at<std::int64_t>(view, i) < 0) return false;
  }
  read_items<std::uint64_t, std::int64_t>(view, values);
  return true;
}

bool load_numpy_items(PyObject* object, std::vector<double>& values) { return load_f64_items(object, values); }
bool load_numpy_items(PyObject* object, std::vector<float>& values) { return load_f64_items(object, values); }

bool load_numpy_rows(PyObject* object, std::vector<double>& values, std::size_t& count, std::size_t& width) {
  return load_f64_rows(object, values, count, width);
}
bool load_numpy_rows(PyObject* object, std::vector<float>& values, std::size_t& count, std::size_t& width) {
  return load_f64_rows(object, values, count, width);
}

namespace detail {

bool is_numpy_array(PyObject* object, NumpyElement element, int dims) {
  Py_buffer view{};
  if (!acquire_buffer(object, element, dims, view)) return false;
  PyBuffer_Release(&view);
  return true;
}

const char* numpy_array_type_name(NumpyElement element, int dims) {
  if (element == NumpyElement::Bool) return dims == 1 ? "ndarray[bool, 1]" : "ndarray[bool, 2]";
  if (element == NumpyElement::U64) return dims == 1 ? "ndarray[uint64, 1]" : "ndarray[uint64, 2]";
  if (dims == 3) return "ndarray[float64, 3]";
  return dims == 1 ? "ndarray[float64, 1]" : "ndarray[float64, 2]";
}

}  // namespace detail

template <class T>
ArrayView<T>::ArrayView(PyObject* array, int dims) {
  constexpr NumpyElement element = detail::numpy_element<T>();
  if (!acquire_buffer(array, element, dims, buffer_)) {
    // The argument was accepted, so only a change of the array since then gets here.
    throw wrong_type(array, detail::numpy_array_type_name(element, dims));
  }
  held_ = true;
  rows_ = static_cast<std::size_t>(buffer_.shape[0]);
  cols_ = dims == 2 ? static_cast<std::size_t>(buffer_.shape[1]) : 1;
  const auto* data = static_cast<const Element*>(buffer_.buf);
  if (PyBuffer_IsContiguous(&buffer_, 'C')) {
    values_ = std::span<const Element>(data, rows_ * cols_);
  } else if (dims == 2 && PyBuffer_IsContiguous(&buffer_, 'F')) {
    gathered_.resize(rows_ * cols_);
    for (std::size_t j = 0; j < cols_; ++j) {
      for (std::size_t i = 0; i < rows_; ++i) gathered_[i * cols_ + j] = data[i + j * rows_];
    }
    values_ = gathered_;
  } else {
    PyBuffer_Release(&buffer_);
    held_ = false;
    throw type_error_from_string("The given array is not contiguous");
  }
}

template <class T>
ArrayView<T>::~ArrayView() {
  if (held_) PyBuffer_Release(&buffer_);
}

template <class T>
std::vector<typename ArrayView<T>::Element> ArrayView<T>::take() {
  if (!gathered()) return std::vector<Element>(values_.begin(), values_.end());
  values_ = {};
  return std::move(gathered_);
}

template class ArrayView<double>;
template class ArrayView<std::uint64_t>;
template class ArrayView<bool>;

std::vector<std::vector<double>> numpy_f64_matrix_to_rows(NumpyF64Matrix matrix, const char*) {
  return indexed_rows<double>(matrix.array.get());
}

std::vector<std::vector<bool>> numpy_bool_matrix_to_rows(NumpyBoolMatrix matrix, const char*) {
  return indexed_rows<bool>(matrix.array.get());
}

std::vector<std::vector<std::vector<double>>> numpy_f64_array3d_to_slices(NumpyF64Array3D array, const char*) {
  const IndexedBuffer buffer(array.array.get(), NumpyElement::F64, 3);
  const std::size_t rows = buffer.extent(1);
  const std::size_t width = buffer.extent(2);
  std::vector<std::vector<std::vector<double>>> slices(buffer.extent(0));
  for (std::size_t i = 0; i < slices.size(); ++i) {
    std::vector<std::vector<double>>& slice = slices[i];
    slice.resize(rows);
    for (std::size_t j = 0; j < rows; ++j) {
      std::vector<double>& row = slice[j];
      row.reserve(width);
      const char* start = buffer.data() + static_cast<Py_ssize_t>(i) * buffer.stride(0) +
                          static_cast<Py_ssize_t>(j) * buffer.stride(1);
      for (std::size_t k = 0; k < width; ++k) {
        row.push_back(read_f64(start + static_cast<Py_ssize_t>(k) * buffer.stride(2)));
      }
    }
  }
  return slices;
}

Ref numpy_f64_vector(std::vector<double> values) {
  const npy_intp dims[1] = {static_cast<npy_intp>(values.size())};
  return owned_f64_array(std::move(values), 1, dims);
}

Ref numpy_f64_matrix(std::vector<double> values, std::size_t rows, std::size_t cols) {
  if (rows * cols != values.size()) {
    throw std::logic_error("matrix of " + std::to_string(rows) + "x" + std::to_string(cols) +
                           " built from " + std::to_string(values.size()) + " values");
  }
  const npy_intp dims[2] = {static_cast<npy_intp>(rows), static_cast<npy_intp>(cols)};
  return owned_f64_array(std::move(values), 2, dims);
}

}  // namespace vantrel::py

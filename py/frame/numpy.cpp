#include "frame/numpy.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace vantrel::py {
namespace {

using npy_intp = Py_ssize_t;

// The leading fields of NumPy's array object; this part of the layout is the same in NumPy 1
// and 2. Element types are compared through the API, never read from the descriptor, whose
// layout differs between the two.
struct ArrayObject {
  PyObject_HEAD
  char* data;
  int nd;
  npy_intp* dimensions;
  npy_intp* strides;
  PyObject* base;
  PyObject* descr;
  int flags;
};

constexpr int kCContiguous = 0x0001;
constexpr int kFContiguous = 0x0002;
constexpr int kAligned = 0x0100;
constexpr int kWriteable = 0x0400;
constexpr int kTypeBool = 0;
constexpr int kTypeDouble = 12;

// Slots of the C API table used here (stable across NumPy 1 and 2).
constexpr int kSlotArrayType = 2;
constexpr int kSlotDescrFromType = 45;
constexpr int kSlotNew = 93;
constexpr int kSlotEquivTypes = 182;
constexpr int kSlotSetBaseObject = 282;

using DescrFromType = PyObject* (*)(int);
using NewArray = PyObject* (*)(PyTypeObject*, int, const npy_intp*, int, const npy_intp*, void*,
                               int, int, PyObject*);
using EquivTypes = unsigned char (*)(PyObject*, PyObject*);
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

// Whether `object` is a two-dimensional array whose element type is equivalent to `type_num`.
bool is_matrix_of(PyObject* object, int type_num) {
  if (!PyObject_TypeCheck(object, array_type())) return false;
  auto* array = reinterpret_cast<ArrayObject*>(object);
  if (array->nd != 2) return false;
  Ref wanted = check(slot<DescrFromType>(kSlotDescrFromType)(type_num));
  return slot<EquivTypes>(kSlotEquivTypes)(array->descr, wanted.get()) != 0;
}

template <class Out, class In>
std::vector<std::vector<Out>> matrix_rows(PyObject* object) {
  auto* array = reinterpret_cast<ArrayObject*>(object);
  const bool c_order = (array->flags & kCContiguous) != 0;
  const bool f_order = (array->flags & kFContiguous) != 0;
  if (!c_order && !f_order) throw type_error_from_string("The given array is not contiguous");
  const auto n = static_cast<std::size_t>(array->dimensions[0]);
  const auto m = static_cast<std::size_t>(array->dimensions[1]);
  const auto* data = reinterpret_cast<const In*>(array->data);
  std::vector<std::vector<Out>> rows(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<Out>& row = rows[i];
    row.reserve(m);
    for (std::size_t j = 0; j < m; ++j) {
      In value;
      std::memcpy(&value, c_order ? data + i * m + j : data + i + j * n, sizeof(In));
      if constexpr (std::is_same_v<Out, bool>) {
        row.push_back(value != 0);
      } else {
        row.push_back(value);
      }
    }
  }
  return rows;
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

}  // namespace

NumpyF64Matrix Converter<NumpyF64Matrix>::load(PyObject* object) {
  if (!is_matrix_of(object, kTypeDouble)) throw wrong_type(object, "ndarray[float64, 2]");
  return NumpyF64Matrix{Ref::borrow(object)};
}

NumpyBoolMatrix Converter<NumpyBoolMatrix>::load(PyObject* object) {
  if (!is_matrix_of(object, kTypeBool)) throw wrong_type(object, "ndarray[bool, 2]");
  return NumpyBoolMatrix{Ref::borrow(object)};
}

std::vector<std::vector<double>> numpy_f64_matrix_to_rows(NumpyF64Matrix matrix, const char*) {
  return matrix_rows<double, double>(matrix.array.get());
}

std::vector<std::vector<bool>> numpy_bool_matrix_to_rows(NumpyBoolMatrix matrix, const char*) {
  return matrix_rows<bool, unsigned char>(matrix.array.get());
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

// NumPy arrays in and out, without building against NumPy. Arguments are read through the buffer
// protocol, in place wherever their layout allows; results are created through NumPy's C API table,
// taken on first use from the running NumPy (1 or 2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "frame/convert.h"

namespace vantrel::py {

// Argument types: an array (or an array subclass) of exactly `Dims` dimensions whose elements are
// float64 (T = double) or bool (T = bool) in native byte order, taken without any conversion.
// Anything else fails at argument extraction with TypeError "argument '{}': '{type}' object cannot
// be converted to 'ndarray[float64, 2]'" (or the type asked for).
template <class T, int Dims>
struct NumpyArray {
  static_assert(std::is_same_v<T, double> || std::is_same_v<T, bool>, "float64 and bool arrays only");
  static_assert(Dims >= 1 && Dims <= 3, "vectors, matrices and three-dimensional arrays only");
  static_assert(Dims < 3 || std::is_same_v<T, double>, "three-dimensional arrays of float64 only");
  Ref array;
};
using NumpyF64Vector = NumpyArray<double, 1>;
using NumpyF64Matrix = NumpyArray<double, 2>;
using NumpyBoolMatrix = NumpyArray<bool, 2>;
using NumpyF64Array3D = NumpyArray<double, 3>;

namespace detail {
// Whether `object` is such an array.
bool is_numpy_array(PyObject* object, bool boolean, int dims);
const char* numpy_array_type_name(bool boolean, int dims);
}  // namespace detail

template <class T, int Dims>
struct Converter<NumpyArray<T, Dims>> {
  static constexpr bool known = true;
  static NumpyArray<T, Dims> load(PyObject* object) {
    constexpr bool boolean = std::is_same_v<T, bool>;
    if (!detail::is_numpy_array(object, boolean, Dims)) {
      throw wrong_type(object, detail::numpy_array_type_name(boolean, Dims));
    }
    return NumpyArray<T, Dims>{Ref::borrow(object)};
  }
};

// The elements of an array argument, read-only and in row-major order: the array's own buffer when
// it is C-contiguous (no copy), otherwise one copy gathered from a Fortran-contiguous array. Any
// other layout fails with TypeError "The given array is not contiguous", raised as it is (the
// argument itself was accepted). A vector is one column. Create and drop the view with the
// interpreter lock held; in between, values() may be read without it, and the caller must not change
// the array meanwhile.
template <class T>
class ArrayView {
 public:
  // NumPy's bools are bytes that should hold 0 or 1; they are read as bytes and tested against 0.
  using Element = std::conditional_t<std::is_same_v<T, bool>, std::uint8_t, T>;

  template <int Dims>
  explicit ArrayView(const NumpyArray<T, Dims>& array) : ArrayView(array.array.get(), Dims) {}
  ~ArrayView();
  ArrayView(const ArrayView&) = delete;
  ArrayView& operator=(const ArrayView&) = delete;

  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  std::span<const Element> values() const { return values_; }
  // The values as an owned row-major buffer, copied once in all: an array read in place is copied
  // here, a gathered buffer is handed over (the view is empty after).
  std::vector<Element> take();
  // Whether the values live in a buffer gathered by the view (a Fortran-ordered array).
  bool gathered() const { return !gathered_.empty() && values_.data() == gathered_.data(); }

 private:
  ArrayView(PyObject* array, int dims);

  Py_buffer buffer_{};
  bool held_ = false;
  std::size_t rows_ = 0;
  std::size_t cols_ = 0;
  std::vector<Element> gathered_;
  std::span<const Element> values_;
};
using MatrixView = ArrayView<double>;

// The rows of a matrix argument as lists (floats bit for bit, booleans as false or true), for
// engines that take a matrix as rows; "The given array is not contiguous" as for views. Elements
// are read by their index straight from the array's buffer, C- or Fortran-ordered alike, so the
// rows are the only copy. A matrix without columns gives one empty row per matrix row. Call with
// the interpreter lock held.
std::vector<std::vector<double>> numpy_f64_matrix_to_rows(NumpyF64Matrix matrix, const char* name);
std::vector<std::vector<bool>> numpy_bool_matrix_to_rows(NumpyBoolMatrix matrix, const char* name);

// A three-dimensional argument [i, j, k] as nested lists: slice i holds one row per j, row j the
// elements (i, j, 0) to (i, j, K-1), whatever the array's memory order; the same contiguity rule
// and single copy as the rows above. Zero-length axes give empty slices or rows.
std::vector<std::vector<std::vector<double>>> numpy_f64_array3d_to_slices(NumpyF64Array3D array, const char* name);

// New float64 arrays that own `values` (no copy): one-dimensional, and rows x cols in row order.
Ref numpy_f64_vector(std::vector<double> values);
Ref numpy_f64_matrix(std::vector<double> values, std::size_t rows, std::size_t cols);

}  // namespace vantrel::py

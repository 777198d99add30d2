// NumPy arrays in and out, without building against NumPy: the C API table is taken on first use
// from the running NumPy (1 or 2), and arrays are read through the stable array-object layout.
#pragma once

#include <cstddef>
#include <vector>

#include "frame/convert.h"

namespace vantrel::py {

// Argument types: a two-dimensional array of exactly float64 or bool elements (no conversion).
// Anything else fails at argument extraction with the wrapped wrong-type TypeError.
struct NumpyF64Matrix {
  Ref array;
};
struct NumpyBoolMatrix {
  Ref array;
};

template <>
struct Converter<NumpyF64Matrix> {
  static constexpr bool known = true;
  static NumpyF64Matrix load(PyObject* object);
};
template <>
struct Converter<NumpyBoolMatrix> {
  static constexpr bool known = true;
  static NumpyBoolMatrix load(PyObject* object);
};

// The rows of the matrix, copied (floats bit for bit). Fails with TypeError "The given array is not
// contiguous" unless the array is C- or Fortran-contiguous. A matrix without columns gives one
// empty row per matrix row. Call with the interpreter lock held: the matrix's reference is
// released on return.
std::vector<std::vector<double>> numpy_f64_matrix_to_rows(NumpyF64Matrix matrix,
                                                          const char* name);
std::vector<std::vector<bool>> numpy_bool_matrix_to_rows(NumpyBoolMatrix matrix,
                                                         const char* name);

// New float64 arrays that own `values` (no copy): one-dimensional, and rows x cols in row order.
Ref numpy_f64_vector(std::vector<double> values);
Ref numpy_f64_matrix(std::vector<double> values, std::size_t rows, std::size_t cols);

}  // namespace vantrel::py

// Rows of numbers (a list of lists, a tuple of tuples, a two-dimensional array read as rows) taken
// straight into one row-major buffer, so that an engine gets a table without a vector per row and
// the values are copied once. Rows of unequal width are kept as given: which width is wrong, and
// what that is called, is the engine's to say.
#pragma once

#include <cstddef>
#include <span>
#include <type_traits>
#include <vector>

#include "frame/convert.h"

namespace vantrel::py {

template <class T>
struct Rows {
  std::vector<T> values;  // every row's values, one row after another
  std::size_t count = 0;  // number of rows
  std::size_t width = 0;  // the first row's width (0 without rows)
  // Where each row starts in `values` (count + 1 entries) when the rows differ in width; empty
  // when every row is `width` wide.
  std::vector<std::size_t> offsets;

  bool rectangular() const { return offsets.empty(); }
  std::size_t row_width(std::size_t r) const { return rectangular() ? width : offsets[r + 1] - offsets[r]; }
  std::span<const T> row(std::size_t r) const {
    const std::size_t begin = rectangular() ? r * width : offsets[r];
    return std::span<const T>(values).subspan(begin, row_width(r));
  }
};

// A two-dimensional float64 NumPy array (exactly numpy.ndarray, any strides, native byte order) read
// straight from its buffer into `values`, row after row, with its row count and width (0 without
// rows), as the row-by-row conversion reads it; false, with nothing read, for anything else.
// Defined with the NumPy support (numpy.cpp).
bool load_numpy_rows(PyObject* object, std::vector<double>& values, std::size_t& count, std::size_t& width);
bool load_numpy_rows(PyObject* object, std::vector<float>& values, std::size_t& count, std::size_t& width);

template <class T>
struct Converter<Rows<T>> {
  static constexpr bool known = true;
  static Rows<T> load(PyObject* object) {
    if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
      Rows<T> table;
      if (maybe_numpy_array(object) && load_numpy_rows(object, table.values, table.count, table.width)) return table;
    }
    Ref outer = sequence_items(object);
    const auto count = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(outer.get()));
    Rows<T> table;
    table.values.reserve(value_count(PySequence_Fast_ITEMS(outer.get()), count));
    std::size_t r = 0;
    for (; r < count && r < static_cast<std::size_t>(PySequence_Fast_GET_SIZE(outer.get())); ++r) {
      answer_signals_every(r);
      Ref items = sequence_items(PySequence_Fast_GET_ITEM(outer.get(), static_cast<Py_ssize_t>(r)));
      const auto width = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(items.get()));
      PyObject** data = PySequence_Fast_ITEMS(items.get());
      if (r == 0) {
        table.width = width;
      } else if (width != table.width && table.rectangular()) {
        table.offsets.reserve(count + 1);
        for (std::size_t k = 0; k <= r; ++k) table.offsets.push_back(k * table.width);
      }
      for (std::size_t k = 0; k < width; ++k) table.values.push_back(Converter<T>::load(data[k]));
      if (!table.rectangular()) table.offsets.push_back(table.values.size());
    }
    table.count = r;
    return table;
  }

 private:
  // The number of values the rows hold, so that the buffer is allocated once at its final size:
  // counted from the rows' own lengths, never guessed from the first row (a long first row beside
  // short ones must not reserve room for them all). Rows whose length cannot be read count 0 here
  // and fail in their conversion.
  static std::size_t value_count(PyObject** rows, std::size_t count) {
    std::size_t total = 0;
    for (std::size_t r = 0; r < count; ++r) {
      Py_ssize_t length = 0;
      if (PyList_Check(rows[r])) {
        length = PyList_GET_SIZE(rows[r]);
      } else if (PyTuple_Check(rows[r])) {
        length = PyTuple_GET_SIZE(rows[r]);
      } else if (!PyUnicode_Check(rows[r])) {
        length = PySequence_Check(rows[r]) ? PySequence_Size(rows[r]) : 0;
        if (length < 0) {
          PyErr_Clear();
          length = 0;
        }
      }
      total += static_cast<std::size_t>(length);
    }
    return total;
  }
};

}  // namespace vantrel::py

// Rows of numbers (a list of lists, a tuple of tuples, a two-dimensional array read as rows) taken
// straight into one row-major buffer, so that an engine gets a table without a vector per row and
// the values are copied once. Rows of unequal width are kept as given: which width is wrong, and
// what that is called, is the engine's to say.
#pragma once

#include <cstddef>
#include <limits>
#include <span>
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

template <class T>
struct Converter<Rows<T>> {
  static constexpr bool known = true;
  static Rows<T> load(PyObject* object) {
    Ref outer = sequence_items(object);
    const auto count = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(outer.get()));
    PyObject** rows = PySequence_Fast_ITEMS(outer.get());
    Rows<T> table;
    table.count = count;
    for (std::size_t r = 0; r < count; ++r) {
      Ref items = sequence_items(rows[r]);
      const auto width = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(items.get()));
      PyObject** data = PySequence_Fast_ITEMS(items.get());
      if (r == 0) {
        table.width = width;
        // Rectangular input (the usual case) is read into a buffer of its final size.
        if (width != 0 && count <= std::numeric_limits<std::size_t>::max() / width) table.values.reserve(count * width);
      } else if (width != table.width && table.rectangular()) {
        table.offsets.reserve(count + 1);
        for (std::size_t k = 0; k <= r; ++k) table.offsets.push_back(k * table.width);
      }
      for (std::size_t k = 0; k < width; ++k) table.values.push_back(Converter<T>::load(data[k]));
      if (!table.rectangular()) table.offsets.push_back(table.values.size());
    }
    return table;
  }
};

}  // namespace vantrel::py

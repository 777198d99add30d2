#pragma once

// JSON form of a Matrix in the engine's results: an array of its rows, each an array of numbers.
// Results are only ever written.

#include "vantrel/json/writer.hpp"
#include "vantrel/prob/rows.hpp"

namespace vantrel::prob::detail {

struct MatrixCodec {
  static void write(json::Writer& w, const Matrix& matrix) {
    w.begin_array();
    for (std::size_t r = 0; r < matrix.rows; ++r) {
      w.begin_array();
      for (const double value : matrix.row(r)) w.write_double(value);
      w.end_array();
    }
    w.end_array();
  }
};

}  // namespace vantrel::prob::detail

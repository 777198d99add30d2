// Python forms of the neural arguments and results beyond the frame's own: typed edges and
// relation triples as tuples, tables of rows both ways, and the accelerator's refusals reported as
// the neural components' invalid-argument error ("invalid argument: " and the message).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <vantrel/accel/backend.hpp>
#include <vantrel/accel/error.hpp>
#include <vantrel/accel/matrix.hpp>
#include <vantrel/neural/error.hpp>
#include <vantrel/neural/graphsage/hetero_graph.hpp>
#include <vantrel/neural/matrix.hpp>

#include "frame/frame.h"

namespace vantrel::py {

// (source, target, relation)
template <>
struct Converter<::vantrel::neural::HeteroTypedEdge> {
  static constexpr bool known = true;
  static ::vantrel::neural::HeteroTypedEdge load(PyObject* object) {
    const auto [source, target, relation] = Converter<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>>::load(object);
    return ::vantrel::neural::HeteroTypedEdge{source, target, relation};
  }
};

// (source node type, relation id, target node type)
template <>
struct Converter<::vantrel::neural::RelationTypeTriple> {
  static constexpr bool known = true;
  using Items = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;
  static ::vantrel::neural::RelationTypeTriple load(PyObject* object) {
    const auto [source_type, relation, target_type] = Converter<Items>::load(object);
    return ::vantrel::neural::RelationTypeTriple{source_type, relation, target_type};
  }
  static Ref cast(const ::vantrel::neural::RelationTypeTriple& triple) {
    return Converter<Items>::cast(Items{triple.source_type, triple.relation, triple.target_type});
  }
};

// Results: a list of rows, each a list of floats.
template <class T>
struct Converter<accel::Matrix<T>> {
  static constexpr bool known = true;
  static Ref cast(const accel::Matrix<T>& matrix) { return float_rows(matrix.values.data(), matrix.rows, matrix.cols); }
};

namespace neural {

namespace engine = ::vantrel::neural;

// The rows as separate lists.
template <class T>
std::vector<std::vector<T>> separate_rows(const Rows<T>& rows) {
  std::vector<std::vector<T>> separate(rows.count);
  for (std::size_t r = 0; r < rows.count; ++r) separate[r].assign(rows.row(r).begin(), rows.row(r).end());
  return separate;
}

// The rows as the accelerator's table. A row whose width differs from the first row's becomes a
// row of not-a-number values, which every operation refuses with the message and at the point its
// checks give a ragged row.
template <class T>
accel::Matrix<T> accelerator_table(Rows<T> rows) {
  if (rows.rectangular()) return accel::Matrix<T>{std::move(rows.values), rows.count, rows.width};
  return accel::matrix_from_rows(separate_rows(rows));
}

// Feature rows for an encoder of `input_dim` inputs. The encoders test the row count (when a graph
// gives one) before any width and name the first row of a wrong width; rows of unequal widths
// cannot all be `input_dim` wide, so they fail here in that order.
engine::FloatMatrix feature_table(Rows<float> rows, std::size_t input_dim, std::optional<std::uint64_t> node_count);

// The backend selection for one operation or a set of them; a refusal is the invalid-argument error.
accel::BackendSelection select_for(const std::optional<std::string>& name, accel::AcceleratorOperation operation);
accel::BackendSelection select_for(const std::optional<std::string>& name,
                                   std::span<const accel::AcceleratorOperation> operations);

// An accelerator operation run with the interpreter lock released; its refusals become the
// invalid-argument error.
template <class Work>
decltype(auto) accelerator_job(Work&& work) {
  try {
    return without_gil(std::forward<Work>(work));
  } catch (const accel::AcceleratorError& error) {
    throw engine::NeuralError::invalid_argument(error.message());
  }
}

}  // namespace neural

}  // namespace vantrel::py

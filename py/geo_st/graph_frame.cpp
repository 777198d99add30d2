// GraphTemporalFrame, the validated input of every graph forecaster, built from NumPy arrays and
// sequences; and the listing of the backends the graph models can select. The class only copies
// its inputs (once, with the interpreter lock held) and hands them to the engine, which checks
// the graph and then the frame.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/geo_st/backend.hpp>
#include <vantrel/geo_st/csr_adjacency.hpp>
#include <vantrel/geo_st/frame.hpp>

#include "frame/frame.h"
#include "geo_st/geo_st.h"

namespace vantrel::py::geo_st {
namespace graph_frame_binding {
namespace {

using vantrel::geo_st::GraphTemporalFrame;

template <class T, class F>
auto optional_copy(const std::optional<T>& array, F&& copy) -> std::optional<decltype(copy(*array))> {
  if (!array) return std::nullopt;
  return copy(*array);
}

GraphTemporalFrame from_numpy(std::vector<std::string> node_ids, std::vector<std::int64_t> timestamps,
                              NumpyF64Matrix target, std::vector<std::uint64_t> indptr,
                              std::vector<std::uint64_t> indices, std::vector<double> data, std::uint64_t horizon,
                              std::string frequency, std::optional<NumpyF64Array3D> covariates,
                              std::optional<std::vector<Flag>> owner_mask, std::optional<NumpyBoolMatrix> target_mask,
                              std::optional<NumpyBoolMatrix> imputed_mask,
                              std::optional<NumpyF64Matrix> target_weights,
                              std::optional<std::vector<std::string>> covariate_roles) {
  std::vector<std::vector<double>> target_rows = numpy_f64_matrix_to_rows(std::move(target), "target");
  auto covariate_slices =
      optional_copy(covariates, [](const NumpyF64Array3D& a) { return numpy_f64_array3d_to_slices(a, "covariates"); });
  auto target_mask_rows =
      optional_copy(target_mask, [](const NumpyBoolMatrix& a) { return numpy_bool_matrix_to_rows(a, "target_mask"); });
  auto imputed_mask_rows =
      optional_copy(imputed_mask, [](const NumpyBoolMatrix& a) { return numpy_bool_matrix_to_rows(a, "imputed_mask"); });
  auto weight_rows =
      optional_copy(target_weights, [](const NumpyF64Matrix& a) { return numpy_f64_matrix_to_rows(a, "target_weights"); });
  std::optional<std::vector<bool>> owners;
  if (owner_mask) {
    owners.emplace();
    owners->reserve(owner_mask->size());
    for (const Flag owner : *owner_mask) owners->push_back(owner.value);
  }

  // The graph is checked before the frame: a bad indptr is reported even beside an empty node list.
  vantrel::geo_st::CsrAdjacency adjacency =
      vantrel::geo_st::build_csr_adjacency(std::move(indptr), std::move(indices), std::move(data), node_ids.size());
  return vantrel::geo_st::graph_temporal_frame_from_buffers(
      std::move(node_ids), std::move(timestamps), std::move(target_rows), std::move(covariate_slices),
      std::move(adjacency), horizon, std::move(frequency), std::move(owners), std::move(target_mask_rows),
      std::move(imputed_mask_rows), std::move(weight_rows), std::move(covariate_roles));
}

using F = GraphTemporalFrame;
const Class<F> frame_class =
    Class<F>("GraphTemporalFrame")
        .subclassable()
        .static_method<&from_numpy>(
            "from_numpy",
            {arg("node_ids"), arg("timestamps"), arg("target"), arg("indptr"), arg("indices"), arg("data"),
             arg("horizon"), arg("frequency"), arg("covariates") = none, arg("owner_mask") = none,
             arg("target_mask") = none, arg("imputed_mask") = none, arg("target_weights") = none,
             arg("covariate_roles") = none},
            "Buffer-oriented constructor used by every Python graph-frame surface.")
        .getter<&F::node_ids>("node_ids")
        .getter<&F::horizon>("horizon")
        .getter<&F::frequency>("frequency");

const FunctionNoArgs<&vantrel::geo_st::available_graph_backends> backends_function(
    "graph_st_available_backends_value");

}  // namespace
}  // namespace graph_frame_binding

const ClassDef& graph_temporal_frame = graph_frame_binding::frame_class;
const FunctionDef& graph_st_available_backends_value = graph_frame_binding::backends_function;

}  // namespace vantrel::py::geo_st

#pragma once

// The dense supervised step's common pieces: one window's shapes and parameters, the input
// embedding the attention profiles start from, the direct multi-horizon head and the squared-error
// loss, forward and reverse.
//
// Every value is the one the scalar tape records, computed by the same operations in the same
// order, and every adjoint and parameter gradient gathers its uses in the order the tape's reverse
// sweep visits them (the latest use first), so a step's loss and gradient equal the tape's bit for
// bit. The sweep passes nothing on from an adjoint of 0; adding 0 x v instead adds exactly nothing
// as long as v is finite, so a window is only run densely when every value its reverse pass reads
// is finite (the caller records the tape otherwise). Which zero (+0 or -0) an adjoint holds never
// reaches a non-zero result, so the reverse passes do not keep the tape's signs of zero.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "graph_transformer/training/dense_buffers.hpp"
#include "vantrel/geo_st/csr_adjacency.hpp"
#include "vantrel/geo_st/graph_transformer/layout.hpp"
#include "vantrel/geo_st/graph_transformer/state.hpp"

namespace vantrel::geo_st {

// Head slice c of h units over A heads.
inline std::size_t slice_begin(std::size_t c, std::size_t h, std::size_t heads) { return c * h / heads; }
inline std::size_t slice_end(std::size_t c, std::size_t h, std::size_t heads) { return (c + 1) * h / heads; }
// The head slice of each of h units.
inline std::vector<std::size_t> unit_heads(std::size_t h, std::size_t heads) {
  std::vector<std::size_t> head(h);
  for (std::size_t c = 0; c < heads; ++c) {
    for (std::size_t d = slice_begin(c, h, heads); d < slice_end(c, h, heads); ++d) head[d] = c;
  }
  return head;
}

class DenseWindow {
 public:
  DenseWindow(const TrainableGraphTransformerState& state, std::span<const std::vector<double>> window,
              const CsrAdjacency& graph, std::uint64_t origin);

  const TrainableGraphTransformerState& state;
  std::span<const std::vector<double>> window;  // T rows of n normalised values
  std::uint64_t origin = 0;                     // history rows before the window
  std::span<const std::vector<double>> targets;  // [horizon][node], for the squared-error loss
  std::optional<std::uint64_t> environment;      // the graphon profile's held-out environment
  const double* p;  // the parameters
  GraphTransformerParameterLayout e;
  const CsrAdjacency& graph;
  std::size_t n = 0;         // nodes
  std::size_t h = 0;         // hidden units
  std::size_t horizons = 0;  // H
  std::size_t rows = 0;      // T, the window's rows
  std::size_t heads = 0;
  DenseVector gradient;  // one entry per parameter

  // False once a value the reverse pass reads is not finite.
  bool finite() const { return finite_; }
  void note(std::span<const double> values);

  // The masked rows' input embedding, [t][i][u] (rows x n x h).
  const DenseVector& embedded() const { return embedded_; }
  void embed();
  // Adds the gradients of the embedding's parameters for the adjoints of every embedded value
  // (rows x n x h), which must be complete.
  void embed_reverse(const double* adjoint);

  // An output-major row of h weights and a bias at `row`: bias + sum over u ascending of w[u] x[u].
  double output_row(std::uint64_t row, const double* x) const;
  // Its reverse for the output's adjoint g: the row's gradients, and x_adjoint[u] += g w[u].
  void output_row_reverse(std::uint64_t row, const double* x, double g, double* x_adjoint);

  // Input-major affine blocks of `in` inputs (h by default) and h outputs (sweep_dense's layout)
  // over `count` rows.
  void affine(std::uint64_t block, const double* x, std::size_t count, double* y, std::size_t in = 0) const;
  // The parameter side of the affine's reverse for rows [0, count), the last row first.
  void affine_parameters(std::uint64_t block, const double* x, std::size_t count, const double* g, std::size_t in = 0);
  // The input side: x_adjoint[r][k] += g[r][j] w[k][j] for j descending. Writes x_adjoint only, so
  // that rows of different callers may run side by side.
  void affine_inputs(std::uint64_t block, const double* g, std::size_t count, double* x_adjoint,
                     std::size_t in = 0) const;

 private:
  bool finite_ = true;
  DenseVector embedded_;
  DenseVector angle_;     // rows x h: the argument of each unit's sine
  DenseVector features_;  // rows x n x 2: the window value and its diffusion
  DenseVector unit_;      // rows x h: the sines
  DenseVector periodic_;  // rows x 2
  DenseVector position_;  // rows
  DenseVector degree_;    // n x 2
  std::vector<std::uint64_t> in_row_, out_row_;
};

// The direct head: predictions [i][k] = bias + sum over u of w[k][u] z[i][u].
void direct_head(const DenseWindow& w, const double* z, double* predictions);
// Its reverse from the prediction adjoints; z_adjoint (n x h) is overwritten.
void direct_head_reverse(DenseWindow& w, const double* z, const double* prediction_adjoint, double* z_adjoint);

// The mean squared error over the step's targets ([horizon][node]) of predictions [node][horizon],
// and each prediction's adjoint (n x H).
double squared_error_loss(const DenseWindow& w, const double* predictions, double* prediction_adjoint);

}  // namespace vantrel::geo_st

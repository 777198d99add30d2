#pragma once

// The long-short fusion profile's diffusion supports over dense rows, forward and reverse: the
// stored edges, the re-normalised reverse graph, and the adaptive support (a softmax over each
// node's self-looped neighbour list of max(0, E_row[i] . E_col[j]) from two learned node-embedding
// tables), and the seven-part inputs of a graph convolution built from them.

#include <cstdint>
#include <vector>

#include "graph_transformer/training/dense_buffers.hpp"
#include "graph_transformer/training/dense_window.hpp"

namespace vantrel::geo_st {

// Per node, (neighbour, weight) pairs in stored order.
struct DenseSupport {
  std::vector<std::uint64_t> indptr;
  std::vector<std::uint64_t> indices;
  DenseVector weights;
};

DenseSupport stored_support(const CsrAdjacency& graph);
// The reverse graph, row-normalised twice, as the forward pass builds it.
DenseSupport reverse_support(const CsrAdjacency& graph, std::size_t nodes);

struct AdaptiveSupport {
  DenseSupport support;         // weights: the softmax values
  DenseVector scores;   // per pair: the embedding dot product before its floor at 0
  DenseVector exps;     // per pair
  DenseVector totals;   // per node, floored
  std::uint64_t row_table = 0;
  std::uint64_t column_table = 0;

  void forward(DenseWindow& w, std::uint64_t rows, std::uint64_t columns);
  // The tables' gradients from the complete adjoints of the weights (one per pair).
  void reverse(DenseWindow& w, const double* weight_adjoint) const;
};

// out[i][u] = 0 + sum over i's pairs of weight v[j][u] (rows of `width`).
void apply_support(const DenseSupport& s, const double* v, std::size_t width, double* out);
// Its reverse from the outputs' adjoints g: v_adjoint[j][u] += g[i][u] w and weight_adjoint[pair]
// += g[i][u] v[j][u], nodes, units and pairs last first. Either adjoint may be null.
void apply_support_reverse(const DenseSupport& s, const double* v, std::size_t width, const double* g,
                           double* v_adjoint, double* weight_adjoint);

// The three supports of one graph convolution.
struct ConvolutionSupports {
  const DenseSupport* forward = nullptr;
  const DenseSupport* backward = nullptr;
  const DenseSupport* adaptive = nullptr;
};

// Rows of 7h: v, A1 v, A1^2 v, A2 v, A2^2 v, A3 v, A3^2 v, the six products computed in that order.
// `diffused` (6 x n x h) keeps the six for the reverse.
void convolution_inputs(const ConvolutionSupports& s, const double* v, std::size_t n, std::size_t h,
                        double* diffused, double* inputs);
// From the inputs' adjoints (n x 7h): v's adjoint gets the inputs' first part (overwritten, as the
// convolution is its latest use), then each diffusion's, the adaptive products first; the adaptive
// weights' adjoints are added (per pair). v_adjoint may be null when v is constant.
void convolution_inputs_reverse(const ConvolutionSupports& s, const double* v, std::size_t n, std::size_t h,
                                const double* diffused, const double* inputs_adjoint, double* v_adjoint,
                                double* adaptive_adjoint);

}  // namespace vantrel::geo_st

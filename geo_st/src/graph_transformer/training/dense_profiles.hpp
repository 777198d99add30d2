#pragma once

// One file per profile computes its supervised step densely: the forward pass, the loss, and the
// reverse pass into the window's gradient, as the tape records and sweeps them. Each returns the
// loss, or stops as soon as the window holds a value that is not finite (w.finite() false).

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "graph_transformer/training/dense_attention.hpp"
#include "graph_transformer/training/dense_buffers.hpp"
#include "graph_transformer/training/dense_parallel.hpp"
#include "graph_transformer/training/dense_window.hpp"

namespace vantrel::geo_st {

double gated_graph_temporal_dense(DenseWindow& w);
double efficient_high_order_dense(DenseWindow& w);
double heterogeneous_moe_dense(DenseWindow& w);
double spatial_shift_graphon_dense(DenseWindow& w);

// Every node's last embedded row's query and each of its rows' key and value, as the temporal
// attentions record them: node by node, the query first, then key and value row by row.
struct NodeRowProjections {
  DenseVector rows;              // [i][t][u]: the embedded rows, node by node
  DenseVector query;             // n x h
  DenseVector keys, values;      // [i][t][u]
  DenseVector keys_t, values_t;  // [i][u][t]

  void forward(DenseWindow& w);
  // Adds what the projections pass back from their adjoints (query n x h, keys and values
  // [i][t][u]) to the embedded values' adjoints (rows x n x h), with the projections' gradients.
  void reverse(DenseWindow& w, const double* query_adjoint, const double* keys_adjoint, const double* values_adjoint,
               double* embedded_adjoint);
};

// The softmax temporal attention the gated and graphon profiles share.
struct NodeTemporalAttention {
  NodeRowProjections projections;
  DenseVector exps, totals;  // [i][head][t], [i][head]
  DenseVector out;           // n x h

  void forward(DenseWindow& w);
  // Adds to the embedded values' adjoints (rows x n x h) from the outputs' adjoints (n x h).
  void reverse(DenseWindow& w, const double* out_adjoint, double* embedded_adjoint);
};

// What the reverse of a row's attention across nodes passes to the caller: the projections'
// adjoints (n x h each) and every score's ([head][query][key]), which reaches the hop biases.
struct SpatialAdjoints {
  DenseVector query, keys, values;
  DenseScratch scores;
};

// The attention across nodes within one row: every node's state queries all nodes' states (the
// keys and values recorded when the first query needs them), each score biased by the pair's hop
// distance. `slot` shifts the three projections' blocks.
struct SpatialAttentionRow {
  DenseVector query, keys, values;  // n x h
  DenseVector query_t;              // h x n
  BatchAttention attention;
  DenseVector out;                  // n x h

  // `bias_t` holds the hop bias of every key (row) and query (column).
  void forward(const DenseWindow& w, std::uint64_t slot, const double* x, const double* bias_t);
  void note(DenseWindow& w) const;
  // From the outputs' adjoints: the input's adjoints added to x_adjoint (n x h) in the order the
  // row's nodes were recorded (the first query, every key and value, then the other queries). It
  // touches no gradient, so that rows can run side by side.
  void reverse(const DenseWindow& w, std::uint64_t slot, const double* out_adjoint, double* x_adjoint,
               SpatialAdjoints& adjoints) const;
};

// The three projections' gradients over rows [0, count) of inputs x and of their adjoints
// (rows x n x h each, row-major as [row][node]), the last row's last node first.
void spatial_parameters_reverse(DenseWindow& w, std::uint64_t slot, const double* x, std::size_t count,
                                std::span<const SpatialAdjoints> adjoints);

// The hop biases' gradients from the score adjoints of rows [0, count), the last row first (each
// [head][query][key]): queries last first, then heads, then keys.
void hop_bias_reverse(DenseWindow& w, const std::vector<std::uint64_t>& biases,
                      std::span<const DenseScratch> scores);

// Every key's (row's) hop bias for every query (column), from the pairs' parameters.
DenseVector hop_bias_values(const DenseWindow& w, const std::vector<std::uint64_t>& biases);

// The hop-distance bias parameter of every node pair [i][j]; unreachable pairs use the last one.
std::vector<std::uint64_t> hop_bias_indices(const DenseWindow& w);

// x_adjoint (n x h) += what a one-hop convolution over the stored edge weights passes back from
// its outputs' adjoints (n x h): node after node and edge after edge, the last first.
void edge_convolution_reverse(const DenseWindow& w, const double* sum_adjoint, double* x_adjoint);
// sum[i] = 0 + the stored weights times the neighbours' rows, in edge order.
void edge_convolution(const DenseWindow& w, const double* x, double* sum);

// Nodes a loop chunk takes when each node's attention over `rows` rows of h units is independent.
inline std::size_t node_grain(std::size_t h, std::size_t rows) { return dense_grain(8 * h * rows * rows); }

inline double sigmoid_value(double a) { return 1.0 / (1.0 + std::exp(-a)); }

}  // namespace vantrel::geo_st

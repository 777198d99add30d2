#pragma once

// Normalised linear attention of one head slice over dense rows, forward and reverse, as the
// forward pass records it: every key is L2-normalised into a running key sum and key-value table,
// and a query's L2-normalised row reads them with an anchor value carrying the key count's weight.
// Keys, values and anchors are read (and their adjoints added) at `lo` within rows of `stride`.

#include <cstddef>
#include <vector>

#include "graph_transformer/training/dense_buffers.hpp"

namespace vantrel::geo_st {

struct LinearAttentionRecord {
  std::size_t count = 0;  // R
  std::size_t width = 0;  // w
  DenseVector normalized;  // R x w
  DenseVector norms;       // R: each key's norm, before its floor
  DenseVector ksum;        // w
  DenseVector kv;          // w x w
};

// What a readout keeps for its reverse.
struct LinearReadoutRecord {
  DenseVector normalized;  // w: the query over its norm
  DenseVector numerators;  // w
  double norm = 0.0;
  double denominator = 0.0;
};

void linear_attention_state(const double* keys, const double* values, std::size_t count, std::size_t stride,
                            std::size_t width, LinearAttentionRecord& state);

// out[c] = (R anchor[c] + sum over a of q^[a] kv[a][c]) / (q^ . ksum + R).
void linear_attention_readout(const double* query, const LinearAttentionRecord& state, const double* anchor,
                              LinearReadoutRecord& readout, double* out);

// From the outputs' adjoints g: the raw query's adjoints (overwritten), and additions to the
// state's adjoints (kv w x w, ksum w) and the anchor's.
void linear_attention_readout_reverse(const double* g, const double* query, const LinearAttentionRecord& state,
                                      const LinearReadoutRecord& readout, double* query_adjoint, double* kv_adjoint,
                                      double* ksum_adjoint, double* anchor_adjoint);

// From the state's complete adjoints: additions to the keys' and values' adjoints (rows of
// `stride`, as read).
void linear_attention_state_reverse(const double* keys, const double* values, std::size_t stride,
                                    const LinearAttentionRecord& state, const double* kv_adjoint,
                                    const double* ksum_adjoint, double* keys_adjoint, double* values_adjoint);

}  // namespace vantrel::geo_st

#pragma once

// One post-norm transformer layer of the masked-subseries network over dense rows, forward and
// reverse, computing what a chunk tape records for it: every value is the tape's, every sum runs in
// the tape's order, and every adjoint gathers its uses in the order the tape's reverse sweep
// visits them (the latest use first), passing nothing from an adjoint of 0.

#include <cstdint>
#include <vector>

#include "graph_transformer/training/masked_subseries.hpp"
#include "vantrel/geo_st/graph_transformer/tape.hpp"

namespace vantrel::geo_st {

// What a use v x g adds to an adjoint in the reverse sweep: nothing when the use's adjoint g is 0
// (0 x an infinite v would be a NaN).
inline double adjoint_product(double g, double v) { return g != 0.0 ? g * v : 0.0; }

// Constants of the tape's arithmetic. They are read from memory at run time: a product with a
// literal -1 may be compiled as a negation, which flips the sign of a NaN where the tape's
// product does not.
struct SweepConstants {
  double minus_one = -1.0;
  double keep_scale = 1.0;  // 1 / (1 - dropout rate), the factor of a kept value
  std::uint64_t drop_threshold = 0;  // a hash below it (mod 10000) drops
  double gain = 1.0;  // sqrt(hidden)
  bool finite_weights = true;  // no parameter is infinite or NaN

  static SweepConstants of(std::size_t hidden, bool finite_weights);
  bool keeps(std::uint64_t seed, std::uint64_t element) const {
    return dropout_hash(seed, element) % 10000 >= drop_threshold;
  }
};

// A layer's blocks: offsets into the parameters (and into the parameter adjoints) and its
// weights transposed for the input side of the reverse pass.
struct SweepLayerBlocks {
  TransformerLayerBlocks at;
  const double* query_t = nullptr;
  const double* key_t = nullptr;
  const double* value_t = nullptr;
  const double* output_t = nullptr;
  const double* wide_t = nullptr;    // the feed-forward block's first projection, H -> 4H
  const double* narrow_t = nullptr;  // its second, 4H -> H
};

// What the reverse pass of a layer reads: the forward values of tokens [0, n) and of the queries
// [first_query, n) (rows of the per-query arrays count from first_query). Queries below
// first_query are the ones whose outputs nothing reads: the tape records them, but their adjoints
// are 0 and pass nothing.
struct SweepLayerRecord {
  std::size_t tokens = 0;
  std::size_t first_query = 0;
  std::vector<double> x, query, key, value;               // tokens x H
  std::vector<double> keys_t, values_t;                   // H x tokens
  std::vector<double> exps, weights;                      // queries x heads x tokens
  std::vector<unsigned char> weight_kept;                 // queries x heads x tokens
  std::vector<double> totals;                             // queries x heads, floored
  std::vector<double> context;                            // queries x H
  std::vector<unsigned char> attended_kept, fed_kept;     // queries x H
  std::vector<double> centred, quotient, deviation;       // both norms: 2 x queries x H (deviation 2 x queries)
  std::vector<double> normed;                             // queries x H, the first norm's output
  std::vector<double> wide_in, wide;                      // queries x 4H, before and after the ReLU
  std::vector<double> out;                                // queries x H

  void shape(std::size_t tokens, std::size_t first_query, std::size_t hidden, std::size_t heads);
};

// The reverse pass's own rows, kept between calls so that a chunk allocates them once.
struct SweepLayerScratch {
  std::vector<double> query, key, value;      // tokens x H
  std::vector<double> keys_t, values_t;       // H x tokens
  std::vector<double> narrow, wide;           // queries x H and queries x 4H, two of each
  std::vector<double> heads;                  // 3 x heads x tokens
};

// Fills the record's queries and outputs from its x (set by the caller) with the layer seed.
void sweep_layer_forward(const double* parameters, const SweepLayerBlocks& blocks, std::size_t hidden,
                         std::size_t heads, std::uint64_t seed, const SweepConstants& constants,
                         SweepLayerRecord& record);

// From the adjoints of the outputs (queries x H) to those of the inputs (`x_adjoint`, tokens x H,
// overwritten), adding the parameters' adjoints into `adjoint` (one entry per parameter).
void sweep_layer_reverse(const double* parameters, const SweepLayerBlocks& blocks, std::size_t hidden,
                         std::size_t heads, const SweepConstants& constants, const SweepLayerRecord& record,
                         const double* out_adjoint, double* x_adjoint, double* adjoint, SweepLayerScratch& scratch);

}  // namespace vantrel::geo_st

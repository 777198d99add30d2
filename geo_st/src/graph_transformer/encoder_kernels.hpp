#pragma once

// The frozen encoder's CPU arithmetic on flat row-major blocks. Every output is summed in the
// order the encoder's definition gives (from its bias, or from 0, inputs ascending); the loops
// only run several independent outputs side by side, so the values do not depend on the
// instruction set the kernels were compiled for.

#include <cstddef>

namespace vantrel::geo_st {

// y[r][o] = b[o] + sum over k < in of x[r][k] * w[k][o] (w input-major), for r < count.
void encoder_dense(const double* x, std::size_t count, std::size_t in, const double* w, const double* b,
                   std::size_t out, double* y);

// One head of a node's attention on the CPU, for the head's units [lo, hi) of the K x `stride`
// query, key and value rows (queries given transposed, `stride` rows of K): score[i][j] = 0 + sum
// over the units in order of q[i][u] k[j][u]; each query's weights are the softmax of
// scale * score over j (its largest score, NaN skipped, shifted out; the sum floored at 1e-12);
// context[i][u] = 0 + sum over j in order of weight[i][j] v[j][u]. `scratch` holds K x K values.
// The work runs along the queries, which are independent, so each value is summed as defined.
void encoder_head_attention(const double* queries_t, const double* keys, const double* values, std::size_t k,
                            std::size_t stride, std::size_t lo, std::size_t hi, double scale, double* scratch,
                            double* context);

}  // namespace vantrel::geo_st

// The efficient high-order profile's supervised step: linear attention over every node's own rows,
// then graph propagation orders sharing one query, key and value projection, each order's linear
// attention across nodes mixed into the representation with a falling weight.

#include <algorithm>

#include "graph_transformer/training/dense_linear_attention.hpp"
#include "graph_transformer/training/dense_profiles.hpp"

namespace vantrel::geo_st {

namespace {

double propagation_weight(std::size_t order) { return order == 0 ? 1.0 : order == 1 ? 0.01 : 0.001; }

void note_state(DenseWindow& w, const LinearAttentionRecord& s) {
  for (const DenseVector* v : {&s.normalized, &s.norms, &s.ksum, &s.kv}) w.note(*v);
}

void note_readout(DenseWindow& w, const LinearReadoutRecord& r) {
  w.note(r.normalized);
  w.note(r.numerators);
  const double scalars[2] = {r.norm, r.denominator};
  w.note(scalars);
}

// One order's linear attention across nodes.
struct OrderPass {
  DenseVector input, query, keys, values, attended, mapped;  // n x h each
  std::vector<LinearAttentionRecord> states;                          // per slice
  std::vector<LinearReadoutRecord> readouts;                               // [i][slice]
};

}  // namespace

double efficient_high_order_dense(DenseWindow& w) {
  const std::size_t n = w.n, h = w.h, T = w.rows, heads = w.heads, H = w.horizons;
  const std::size_t orders = w.state.graph_order;
  w.embed();
  NodeRowProjections projections;
  projections.forward(w);
  if (!w.finite()) return 0.0;

  // Every node's last row reads its own rows, slice by slice; the anchor is the last row's value.
  std::vector<LinearAttentionRecord> temporal_states(n * heads);
  std::vector<LinearReadoutRecord> temporal_readouts(n * heads);
  DenseVector temporal(n * h);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t c = 0; c < heads; ++c) {
      const std::size_t lo = slice_begin(c, h, heads), hi = slice_end(c, h, heads);
      if (lo == hi) continue;
      LinearAttentionRecord& state = temporal_states[i * heads + c];
      linear_attention_state(&projections.keys[i * T * h + lo], &projections.values[i * T * h + lo], T, h, hi - lo,
                             state);
      linear_attention_readout(&projections.query[i * h + lo], state, &projections.values[(i * T + T - 1) * h + lo],
                               temporal_readouts[i * heads + c], &temporal[i * h + lo]);
      note_state(w, state);
      note_readout(w, temporal_readouts[i * heads + c]);
    }
  }

  const DenseVector& embedded = w.embedded();
  const DenseVector first(embedded.begin() + static_cast<std::ptrdiff_t>((T - 1) * n * h), embedded.end());
  std::vector<OrderPass> pass(orders);
  DenseVector x = first, z = first;
  for (std::size_t o = 0; o < orders; ++o) {
    OrderPass& q = pass[o];
    q.input.resize(n * h);
    for (std::size_t k = 0; k < n * h; ++k) q.input[k] = x[k] + temporal[k];
    q.query.resize(n * h);
    q.keys.resize(n * h);
    q.values.resize(n * h);
    w.affine(w.e[5], q.input.data(), n, q.query.data());
    w.affine(w.e[6], q.input.data(), n, q.keys.data());
    w.affine(w.e[7], q.input.data(), n, q.values.data());
    q.states.resize(heads);
    q.readouts.resize(n * heads);
    q.attended.resize(n * h);
    for (std::size_t c = 0; c < heads; ++c) {
      const std::size_t lo = slice_begin(c, h, heads), hi = slice_end(c, h, heads);
      if (lo == hi) continue;
      linear_attention_state(&q.keys[lo], &q.values[lo], n, h, hi - lo, q.states[c]);
      note_state(w, q.states[c]);
    }
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t c = 0; c < heads; ++c) {
        const std::size_t lo = slice_begin(c, h, heads), hi = slice_end(c, h, heads);
        if (lo == hi) continue;
        linear_attention_readout(&q.query[i * h + lo], q.states[c], &q.values[i * h + lo], q.readouts[i * heads + c],
                                 &q.attended[i * h + lo]);
        note_readout(w, q.readouts[i * heads + c]);
      }
    }
    const double weight = propagation_weight(o);
    q.mapped.resize(n * h);
    w.affine(w.e[19] + o * h * (h + 1), o == 0 ? first.data() : pass[o - 1].attended.data(), n, q.mapped.data());
    for (std::size_t k = 0; k < n * h; ++k) z[k] = z[k] + weight * (q.attended[k] * q.mapped[k]);
    for (const DenseVector* v : {&q.input, &q.query, &q.keys, &q.values, &q.attended, &q.mapped}) w.note(*v);
    // The last order's propagation reaches nothing.
    if (o + 1 < orders) {
      DenseVector next(n * h);
      edge_convolution(w, x.data(), next.data());
      x = std::move(next);
    }
  }
  w.note(z);
  DenseVector predictions(n * H), prediction_adjoint(n * H);
  direct_head(w, z.data(), predictions.data());
  const double loss = squared_error_loss(w, predictions.data(), prediction_adjoint.data());
  if (!w.finite()) return loss;

  DenseVector z_adjoint(n * h);
  direct_head_reverse(w, z.data(), prediction_adjoint.data(), z_adjoint.data());
  std::vector<DenseVector> attended_adjoint(orders, DenseVector(n * h, 0.0));
  DenseVector temporal_adjoint(n * h, 0.0), next_adjoint, x_adjoint;
  for (std::size_t o = orders; o-- > 0;) {
    const OrderPass& q = pass[o];
    // The propagation is x's latest use in the order, the input sum its first.
    x_adjoint.assign(n * h, 0.0);
    if (o + 1 < orders) edge_convolution_reverse(w, next_adjoint.data(), x_adjoint.data());
    const double weight = propagation_weight(o);
    DenseVector mapped_adjoint(n * h);
    DenseVector& a = attended_adjoint[o];
    for (std::size_t k = n * h; k-- > 0;) {
      // The first order adds to the embedded row itself, the start of z.
      if (o == 0) x_adjoint[k] = x_adjoint[k] + z_adjoint[k];
      const double interaction = z_adjoint[k] * weight;
      a[k] = a[k] + interaction * q.mapped[k];
      mapped_adjoint[k] = interaction * q.attended[k];
    }
    const std::uint64_t map = w.e[19] + o * h * (h + 1);
    w.affine_parameters(map, o == 0 ? first.data() : pass[o - 1].attended.data(), n, mapped_adjoint.data());
    w.affine_inputs(map, mapped_adjoint.data(), n, o == 0 ? x_adjoint.data() : attended_adjoint[o - 1].data());

    DenseVector query_adjoint(n * h), keys_adjoint(n * h, 0.0), values_adjoint(n * h, 0.0);
    std::vector<DenseVector> kv_adjoint(heads), ksum_adjoint(heads);
    for (std::size_t c = 0; c < heads; ++c) {
      const std::size_t width = slice_end(c, h, heads) - slice_begin(c, h, heads);
      kv_adjoint[c].assign(width * width, 0.0);
      ksum_adjoint[c].assign(width, 0.0);
    }
    for (std::size_t i = n; i-- > 0;) {
      for (std::size_t c = heads; c-- > 0;) {
        const std::size_t lo = slice_begin(c, h, heads), hi = slice_end(c, h, heads);
        if (lo == hi) continue;
        linear_attention_readout_reverse(&a[i * h + lo], &q.query[i * h + lo], q.states[c], q.readouts[i * heads + c],
                                         &query_adjoint[i * h + lo], kv_adjoint[c].data(), ksum_adjoint[c].data(),
                                         &values_adjoint[i * h + lo]);
      }
    }
    for (std::size_t c = heads; c-- > 0;) {
      const std::size_t lo = slice_begin(c, h, heads), hi = slice_end(c, h, heads);
      if (lo == hi) continue;
      linear_attention_state_reverse(&q.keys[lo], &q.values[lo], h, q.states[c], kv_adjoint[c].data(),
                                     ksum_adjoint[c].data(), &keys_adjoint[lo], &values_adjoint[lo]);
    }
    // Queries, keys and values were recorded in that order, each for every node.
    w.affine_parameters(w.e[7], q.input.data(), n, values_adjoint.data());
    w.affine_parameters(w.e[6], q.input.data(), n, keys_adjoint.data());
    w.affine_parameters(w.e[5], q.input.data(), n, query_adjoint.data());
    DenseVector input_adjoint(n * h, 0.0);
    w.affine_inputs(w.e[7], values_adjoint.data(), n, input_adjoint.data());
    w.affine_inputs(w.e[6], keys_adjoint.data(), n, input_adjoint.data());
    w.affine_inputs(w.e[5], query_adjoint.data(), n, input_adjoint.data());
    for (std::size_t k = n * h; k-- > 0;) {
      x_adjoint[k] = x_adjoint[k] + input_adjoint[k];
      temporal_adjoint[k] = temporal_adjoint[k] + input_adjoint[k];
    }
    next_adjoint.swap(x_adjoint);
  }

  // Without orders z is the embedded last row itself.
  if (orders == 0) next_adjoint = z_adjoint;

  // The temporal attention, recorded before every order.
  DenseVector query_adjoint(n * h), keys_adjoint(n * T * h, 0.0), values_adjoint(n * T * h, 0.0);
  DenseVector kv_adjoint, ksum_adjoint;
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t c = heads; c-- > 0;) {
      const std::size_t lo = slice_begin(c, h, heads), hi = slice_end(c, h, heads);
      if (lo == hi) continue;
      const LinearAttentionRecord& state = temporal_states[i * heads + c];
      kv_adjoint.assign((hi - lo) * (hi - lo), 0.0);
      ksum_adjoint.assign(hi - lo, 0.0);
      linear_attention_readout_reverse(&temporal_adjoint[i * h + lo], &projections.query[i * h + lo], state,
                                       temporal_readouts[i * heads + c], &query_adjoint[i * h + lo],
                                       kv_adjoint.data(), ksum_adjoint.data(),
                                       &values_adjoint[(i * T + T - 1) * h + lo]);
      linear_attention_state_reverse(&projections.keys[i * T * h + lo], &projections.values[i * T * h + lo], h, state,
                                     kv_adjoint.data(), ksum_adjoint.data(), &keys_adjoint[i * T * h + lo],
                                     &values_adjoint[i * T * h + lo]);
    }
  }
  // The embedded last row's uses in the orders come after the temporal attention's.
  DenseVector embedded_adjoint(T * n * h, 0.0);
  std::copy(next_adjoint.begin(), next_adjoint.end(), embedded_adjoint.begin() + static_cast<std::ptrdiff_t>((T - 1) * n * h));
  projections.reverse(w, query_adjoint.data(), keys_adjoint.data(), values_adjoint.data(), embedded_adjoint.data());
  w.embed_reverse(embedded_adjoint.data());
  return loss;
}

}  // namespace vantrel::geo_st

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "vantrel/geo_st/graph_transformer/tape.hpp"

namespace vantrel::geo_st {

std::vector<std::uint64_t> tape_linear_rows(ScalarTape& tape, std::span<const std::uint64_t> x,
                                            std::span<const std::vector<std::uint64_t>> rows, std::size_t lo,
                                            std::size_t hi) {
  const std::size_t terms = std::min(x.size(), rows.size());
  std::vector<std::uint64_t> out;
  out.reserve(hi > lo ? hi - lo : 0);
  for (std::size_t i = lo; i < hi; ++i) {
    std::uint64_t acc = tape_constant(tape, 0.0);
    for (std::size_t k = 0; k < terms; ++k) acc = tape_add(tape, acc, tape_mul(tape, x[k], rows[k].at(i)));
    out.push_back(acc);
  }
  return out;
}

std::uint64_t tape_dot(ScalarTape& tape, std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
  std::uint64_t acc = tape_constant(tape, 0.0);
  const std::size_t terms = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < terms; ++i) acc = tape_add(tape, acc, tape_mul(tape, a[i], b[i]));
  return acc;
}

std::vector<std::uint64_t> tape_softmax(ScalarTape& tape, std::span<const std::uint64_t> logits) {
  if (logits.empty()) throw std::logic_error("softmax requires at least one logit");
  std::uint64_t top = logits[0];
  for (std::size_t i = 1; i < logits.size(); ++i) top = tape_max(tape, top, logits[i]);
  const std::uint64_t minus_one = tape_constant(tape, -1.0);
  const std::uint64_t shift = tape_mul(tape, minus_one, tape_detach(tape, top));
  std::vector<std::uint64_t> exps(logits.size());
  for (std::size_t i = 0; i < logits.size(); ++i) exps[i] = tape_exp(tape, tape_add(tape, logits[i], shift));
  std::uint64_t total = tape_constant(tape, 0.0);
  for (const std::uint64_t e : exps) total = tape_add(tape, total, e);
  std::vector<std::uint64_t> out(logits.size());
  for (std::size_t i = 0; i < logits.size(); ++i) out[i] = tape_div(tape, exps[i], total);
  return out;
}

std::vector<std::uint64_t> tape_relu_vector(ScalarTape& tape, std::span<const std::uint64_t> nodes) {
  std::vector<std::uint64_t> out(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) out[i] = tape_max(tape, nodes[i], tape_constant(tape, 0.0));
  return out;
}

std::uint64_t dropout_threshold(double p) {
  const double scaled = std::round(10000.0 * p);
  if (scaled >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return scaled > 0.0 ? static_cast<std::uint64_t>(scaled) : 0;
}

std::uint64_t tape_dropout(ScalarTape& tape, std::uint64_t x, std::uint64_t seed, std::uint64_t element, bool training,
                           double p) {
  if (!training) return x;
  if (dropout_hash(seed, element) % 10000 < dropout_threshold(p)) return tape_constant(tape, 0.0);
  return tape_mul(tape, x, tape_constant(tape, 1.0 / (1.0 - p)));
}

std::vector<std::uint64_t> tape_dropout_residual(ScalarTape& tape, std::span<const std::uint64_t> x,
                                                 std::span<const std::uint64_t> residual, std::size_t lo,
                                                 std::size_t hi, const DropoutSite& site, bool training) {
  const std::uint64_t seed = (site.k << 48) ^ site.s;
  std::vector<std::uint64_t> out;
  out.reserve(hi > lo ? hi - lo : 0);
  for (std::size_t i = lo; i < hi; ++i) {
    const std::uint64_t r = i - lo;
    const std::uint64_t element = site.base + r + (site.a * site.b + site.c) * site.w;
    out.push_back(tape_add(tape, tape_dropout(tape, x[i], seed, element, training, 0.3), residual[i]));
  }
  return out;
}

std::uint64_t tape_accumulate_mean(ScalarTape& tape, std::uint64_t accumulator,
                                   std::span<const std::vector<std::uint64_t>> rows, std::size_t column, double count) {
  for (const auto& row : rows) {
    const std::uint64_t share = tape_constant(tape, 1.0 / count);
    accumulator = tape_add(tape, accumulator, tape_mul(tape, row.at(column), share));
  }
  return accumulator;
}

std::uint64_t tape_accumulate_variance(ScalarTape& tape, std::uint64_t accumulator,
                                       std::span<const std::vector<std::uint64_t>> rows, std::size_t column,
                                       std::uint64_t mean, double count) {
  for (const auto& row : rows) {
    const std::uint64_t minus_one = tape_constant(tape, -1.0);
    const std::uint64_t d = tape_add(tape, row.at(column), tape_mul(tape, mean, minus_one));
    const std::uint64_t q = tape_mul(tape, d, d);
    const std::uint64_t share = tape_constant(tape, 1.0 / count);
    accumulator = tape_add(tape, accumulator, tape_mul(tape, q, share));
  }
  return accumulator;
}

}  // namespace vantrel::geo_st

#include "node2vec/alias.hpp"

#include <cmath>

#include "vantrel/neural/error.hpp"
#include "vantrel/neural/node2vec/sampling.hpp"

namespace vantrel::neural {

namespace detail {

void build_alias_into(std::span<const float> weights, AliasBuffers& buffers) {
  const std::size_t n = weights.size();
  if (n == 0) throw_invalid_argument("alias sampler requires at least one weight");
  float total = 0.0f;
  for (const float w : weights) {
    if (!std::isfinite(w) || w < 0.0f) throw_invalid_argument("alias sampler weights must be finite and non-negative");
    total = total + w;
  }
  if (!(total > 0.0f)) throw_invalid_argument("alias sampler weights must have positive total mass");
  // Finite weights whose sum overflows would scale every column to zero or NaN.
  if (!std::isfinite(total)) throw_invalid_argument("alias sampler weights must have a finite total mass");
  const float columns = static_cast<float>(n);
  buffers.scaled.resize(n);
  buffers.prob.assign(n, 0.0f);
  buffers.alias.resize(n);
  buffers.small.clear();
  buffers.large.clear();
  for (std::size_t j = 0; j < n; ++j) {
    buffers.scaled[j] = (weights[j] * columns) / total;
    buffers.alias[j] = j;
    (buffers.scaled[j] < 1.0f ? buffers.small : buffers.large).push_back(j);
  }
  while (true) {
    const bool has_small = !buffers.small.empty();
    const std::size_t s = has_small ? buffers.small.back() : 0;
    if (has_small) buffers.small.pop_back();
    const bool has_large = !buffers.large.empty();
    const std::size_t l = has_large ? buffers.large.back() : 0;
    if (has_large) buffers.large.pop_back();
    // A column popped here keeps probability 0 and itself as alias, which draws it alike.
    if (!has_small || !has_large) break;
    buffers.prob[s] = buffers.scaled[s];
    buffers.alias[s] = l;
    buffers.scaled[l] = (buffers.scaled[l] + buffers.scaled[s]) - 1.0f;
    (buffers.scaled[l] < 1.0f ? buffers.small : buffers.large).push_back(l);
  }
  for (const std::size_t j : buffers.small) buffers.prob[j] = 1.0f;
  for (const std::size_t j : buffers.large) buffers.prob[j] = 1.0f;
}

}  // namespace detail

AliasTable build_alias_table(std::span<const float> weights) {
  detail::AliasBuffers buffers;
  detail::build_alias_into(weights, buffers);
  return AliasTable{std::move(buffers.prob), std::move(buffers.alias)};
}

std::uint64_t alias_draw(const AliasTable& table, SplitMix64& stream) {
  return detail::alias_draw_from(table.prob, table.alias, stream);
}

}  // namespace vantrel::neural

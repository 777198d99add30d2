#include "graph_transformer/graphon_noise.hpp"

#include <cmath>

namespace vantrel::geo_st {

std::uint64_t graphon_noise_bits(std::uint64_t expert, std::uint64_t node, std::uint64_t other, std::uint64_t unit,
                                 std::uint64_t steps) {
  const std::uint64_t s0 = (expert * 0x9e3779b97f4a7c15ULL) ^ steps;
  const std::uint64_t s1 = (other * 0x94d049bb133111ebULL) ^ s0;
  const std::uint64_t x = s1 ^ (unit * 0xd6e8fd506a6a5a93ULL) ^ (node * 0xbf58476d1ce4e5b9ULL);
  std::uint64_t z = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return (z ^ (z >> 31)) >> 11;
}

double graphon_uniform(std::uint64_t bits) {
  const double u = (static_cast<double>(bits) + 0.5) * 0x1p-53;
  return u < 1.0 ? u : std::nextafter(1.0, 0.0);
}

double graphon_logistic_noise(std::uint64_t bits) {
  const double u = graphon_uniform(bits);
  return std::log(u / (1.0 - u));
}

}  // namespace vantrel::geo_st

#include "vantrel/neural/deep/hashes.hpp"

#include <array>

namespace vantrel::neural {

std::uint64_t text_hash64(std::string_view text) {
  std::uint64_t h = 1469598103934665603ULL;
  std::array<bool, 256> seen{};
  std::uint64_t distinct = 0;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    h = (h ^ b) * 1099511628211ULL;
    if (!seen[b]) {
      seen[b] = true;
      ++distinct;
    }
  }
  return h ^ distinct;
}

double unit_hash(std::string_view text) { return static_cast<double>(text_hash64(text)) * 0x1p-64; }

std::string schema_hash_text(std::string_view name, std::uint64_t width) {
  std::string out(name);
  out += ':';
  out += std::to_string(width);
  out += ':';
  out += std::to_string(text_hash64(name));
  return out;
}

}  // namespace vantrel::neural

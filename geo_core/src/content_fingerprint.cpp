#include "content_fingerprint.hpp"

#include <cstdint>
#include <cstdio>

namespace vantrel::geo_core {

std::string content_fingerprint(std::string_view bytes) {
  constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ULL;
  constexpr std::uint64_t kPrime = 0x100000001b3ULL;
  std::uint64_t states[4];
  for (std::uint64_t pass = 0; pass < 4; ++pass) states[pass] = kOffsetBasis ^ pass;
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    for (std::uint64_t& state : states) state = (state ^ byte) * kPrime;
  }
  std::string out = "sha256:";
  char digits[17];
  for (const std::uint64_t state : states) {
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(state));
    out += digits;
  }
  return out;
}

}  // namespace vantrel::geo_core

#pragma once

// SipHash-1-3 (one compression round per 8-byte block, three finalisation rounds) under a
// 128-bit key, fed incrementally. The graph transformer's content hashes, fingerprints and
// parameter-inventory row hashes all use it under two zero key words. The hashes detect accidental
// change only: with a public key they are no protection against deliberate forgery.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vantrel::geo_st {

class SipHasher13 {
 public:
  explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);

  void write(std::span<const std::uint8_t> bytes);
  void write(std::string_view bytes);
  void write_u64_le(std::uint64_t value);
  // The hash of everything written so far (the hasher may go on being fed).
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t block);

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;       // bytes not yet forming a whole block, little-endian
  std::size_t tail_bytes_ = 0;
  std::uint64_t length_ = 0;     // every byte written
};

std::uint64_t siphash13(std::span<const std::uint8_t> bytes);
std::uint64_t siphash13(std::string_view bytes);

}  // namespace vantrel::geo_st

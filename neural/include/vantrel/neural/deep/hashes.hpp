#pragma once

// Text hashes of the deep models. Stored artifacts (their schema hash) and the directional pair
// buckets depend on these exact values, so they never change.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::neural {

// FNV-1a over the bytes from the start value 1469598103934665603 (not the usual offset basis),
// then xor-ed with the number of distinct byte values of the text.
std::uint64_t text_hash64(std::string_view text);

// text_hash64 as a fraction of 2^64.
double unit_hash(std::string_view text);

// "{name}:{width}:{text_hash64(name)}": identifies a feature layout by its kind word and width.
std::string schema_hash_text(std::string_view name, std::uint64_t width);

}  // namespace vantrel::neural

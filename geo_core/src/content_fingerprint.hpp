#pragma once

#include <string>
#include <string_view>

namespace vantrel::geo_core {

// "sha256:" followed by four 64-bit FNV-1a digests of the bytes (16 lowercase hexadecimal digits
// each), started from the FNV offset basis XOR 0, 1, 2 and 3. The label is historical: stored
// manifests and their callers compare these texts, so it stays although the digest is FNV.
std::string content_fingerprint(std::string_view bytes);

}  // namespace vantrel::geo_core

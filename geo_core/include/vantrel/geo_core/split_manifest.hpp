#pragma once

// Cross-validation folds and the manifest every spatial or panel split ends in: the folds, the
// split's kind and id, the row count and the caller's description of the data set. A manifest is
// validated whether it is built or read from JSON.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::geo_core {

struct SplitFold {
  std::string fold_id;
  std::vector<std::uint64_t> train_indices;  // in the order the builder made them
  std::vector<std::uint64_t> test_indices;

  friend bool operator==(const SplitFold&, const SplitFold&) = default;
};

struct SplitManifest {
  std::string split_id;
  std::string split_kind;
  std::uint64_t row_count = 0;
  std::vector<SplitFold> folds;
  std::string dataset_fingerprint;
  std::string coordinate_crs_note;
  std::string model_version;
  std::map<std::string, std::string> dependency_versions;  // ordered by key bytes
  std::optional<std::uint64_t> random_seed;                // recorded only

  friend bool operator==(const SplitManifest&, const SplitManifest&) = default;
};

// The caller's part of a manifest. `row_count` is the row count of the data the caller describes;
// the split builders compare their inputs with it.
struct SplitMetadata {
  std::string dataset_fingerprint;
  std::string coordinate_crs_note;
  std::string model_version;
  std::map<std::string, std::string> dependency_versions;
  std::optional<std::uint64_t> random_seed;
  std::uint64_t row_count = 0;

  friend bool operator==(const SplitMetadata&, const SplitMetadata&) = default;
};

// "metadata requires sha256 dataset_fingerprint, CRS note, and model version" unless the
// fingerprint starts with "sha256:" and the note and version are not blank.
SplitMetadata split_manifest_metadata_new(std::string dataset_fingerprint, std::string coordinate_crs_note,
                                          std::string model_version,
                                          std::map<std::string, std::string> dependency_versions,
                                          std::optional<std::uint64_t> random_seed, std::uint64_t row_count);

// The last step of every split builder: the manifest of (split id, kind, row count, folds) and the
// metadata's descriptive fields (not its row count), after validate_split_manifest.
SplitManifest build_split_manifest(std::string split_id, std::string split_kind, std::uint64_t row_count,
                                   std::vector<SplitFold> folds, SplitMetadata metadata);

// "split manifests require ids and at least one fold", the metadata sentence, then per fold
// "invalid split fold" (empty id or list, repeated index, index in both lists) and
// "fold index outside row_count".
SplitManifest validate_split_manifest(SplitManifest manifest);

// Compact JSON; reading runs validate_split_manifest.
std::string split_manifest_to_json(const SplitManifest& manifest);
SplitManifest split_manifest_from_json(std::string_view text);

// A content fingerprint of the manifest's JSON text: "sha256:" and four 64-bit FNV-1a digests in
// hexadecimal. The label is kept for stored manifests; the digest is not SHA-256 and is not meant
// to resist deliberate tampering.
std::string split_manifest_hash(const SplitManifest& manifest);

}  // namespace vantrel::geo_core

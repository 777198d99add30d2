#include "vantrel/geo_core/split_manifest.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "manifest_checks.hpp"
#include "unicode_space.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/geo_core/error.hpp"

namespace vantrel::geo_core {

namespace manifest_checks {

bool metadata_sound(std::string_view dataset_fingerprint, std::string_view coordinate_crs_note,
                    std::string_view model_version) {
  return dataset_fingerprint.starts_with("sha256:") && !text::is_blank(coordinate_crs_note) &&
         !text::is_blank(model_version);
}

void check_header(std::string_view split_id, std::string_view split_kind, std::size_t fold_count,
                  std::string_view dataset_fingerprint, std::string_view coordinate_crs_note,
                  std::string_view model_version) {
  if (text::is_blank(split_id) || text::is_blank(split_kind) || fold_count == 0) {
    throw_geo_error("split manifests require ids and at least one fold");
  }
  if (!metadata_sound(dataset_fingerprint, coordinate_crs_note, model_version)) {
    throw_geo_error("metadata requires sha256 dataset_fingerprint, CRS note, and model version");
  }
}

}  // namespace manifest_checks

namespace {

using Indices = std::vector<std::uint64_t>;

bool all_below(const Indices& indices, std::uint64_t row_count) {
  return std::all_of(indices.begin(), indices.end(), [&](std::uint64_t i) { return i < row_count; });
}

// No repeat within a list and no index in both, by marking rows (all indices below row_count and
// `marks` holding at least row_count zeros, which are zero again on return).
bool lists_disjoint_by_marks(const Indices& train, const Indices& test, std::vector<std::uint8_t>& marks) {
  bool sound = true;
  for (std::uint64_t i : train) {
    if (marks[i] != 0) {
      sound = false;
      break;
    }
    marks[i] = 1;
  }
  if (sound) {
    for (std::uint64_t i : test) {
      if (marks[i] != 0) {
        sound = false;
        break;
      }
      marks[i] = 2;
    }
  }
  for (std::uint64_t i : train) marks[i] = 0;
  for (std::uint64_t i : test) marks[i] = 0;
  return sound;
}

// The same by sorting copies, for indices that a mark per row would not hold cheaply.
bool lists_disjoint_by_sorting(const Indices& train, const Indices& test) {
  Indices a = train, b = test;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  if (std::adjacent_find(a.begin(), a.end()) != a.end() || std::adjacent_find(b.begin(), b.end()) != b.end()) {
    return false;
  }
  for (std::size_t p = 0, q = 0; p < a.size() && q < b.size();) {
    if (a[p] == b[q]) return false;
    if (a[p] < b[q]) {
      ++p;
    } else {
      ++q;
    }
  }
  return true;
}

void check_fold(const SplitFold& fold, std::uint64_t row_count, std::vector<std::uint8_t>& marks) {
  if (fold.fold_id.empty() || fold.train_indices.empty() || fold.test_indices.empty()) {
    throw_geo_error("invalid split fold");
  }
  const bool in_range = all_below(fold.train_indices, row_count) && all_below(fold.test_indices, row_count);
  const std::uint64_t listed = fold.train_indices.size() + fold.test_indices.size();
  // A mark per row costs row_count bytes: used while that stays within a small multiple of the fold.
  const bool mark_rows = in_range && row_count / 8 <= listed + 8192;
  if (mark_rows && marks.size() < row_count) marks.resize(row_count, 0);
  const bool disjoint = mark_rows ? lists_disjoint_by_marks(fold.train_indices, fold.test_indices, marks)
                                  : lists_disjoint_by_sorting(fold.train_indices, fold.test_indices);
  if (!disjoint) throw_geo_error("invalid split fold");
  if (!in_range) throw_geo_error("fold index outside row_count");
}

}  // namespace

SplitMetadata split_manifest_metadata_new(std::string dataset_fingerprint, std::string coordinate_crs_note,
                                          std::string model_version,
                                          std::map<std::string, std::string> dependency_versions,
                                          std::optional<std::uint64_t> random_seed, std::uint64_t row_count) {
  if (!manifest_checks::metadata_sound(dataset_fingerprint, coordinate_crs_note, model_version)) {
    throw_geo_error("metadata requires sha256 dataset_fingerprint, CRS note, and model version");
  }
  return SplitMetadata{std::move(dataset_fingerprint), std::move(coordinate_crs_note), std::move(model_version),
                       std::move(dependency_versions), random_seed, row_count};
}

SplitManifest validate_split_manifest(SplitManifest manifest) {
  manifest_checks::check_header(manifest.split_id, manifest.split_kind, manifest.folds.size(),
                                manifest.dataset_fingerprint, manifest.coordinate_crs_note, manifest.model_version);
  std::vector<std::uint8_t> marks;
  for (const SplitFold& fold : manifest.folds) {
    accel::check_interrupt();
    check_fold(fold, manifest.row_count, marks);
  }
  return manifest;
}

SplitManifest build_split_manifest(std::string split_id, std::string split_kind, std::uint64_t row_count,
                                   std::vector<SplitFold> folds, SplitMetadata metadata) {
  return validate_split_manifest(SplitManifest{std::move(split_id), std::move(split_kind), row_count,
                                               std::move(folds), std::move(metadata.dataset_fingerprint),
                                               std::move(metadata.coordinate_crs_note),
                                               std::move(metadata.model_version),
                                               std::move(metadata.dependency_versions), metadata.random_seed});
}

}  // namespace vantrel::geo_core

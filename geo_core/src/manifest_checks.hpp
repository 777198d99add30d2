#pragma once

// The manifest rules that do not look at the folds' contents, shared by the validator and by the
// split builders that make intermediate folds.

#include <cstddef>
#include <string_view>

namespace vantrel::geo_core::manifest_checks {

// The metadata rule: a "sha256:" fingerprint, a CRS note and a model version that are not blank.
bool metadata_sound(std::string_view dataset_fingerprint, std::string_view coordinate_crs_note,
                    std::string_view model_version);

// Rules 1 and 2 of a manifest: ids that are not blank, at least one fold, then the metadata rule.
void check_header(std::string_view split_id, std::string_view split_kind, std::size_t fold_count,
                  std::string_view dataset_fingerprint, std::string_view coordinate_crs_note,
                  std::string_view model_version);

}  // namespace vantrel::geo_core::manifest_checks

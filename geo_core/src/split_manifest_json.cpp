// The manifest's JSON form and its hash.

#include <utility>

#include "content_fingerprint.hpp"
#include "json_support.hpp"
#include "vantrel/geo_core/split_manifest.hpp"

namespace vantrel::geo_core {

namespace js = vantrel::json;

static const auto& json_description(js::type_tag<SplitFold>) {
  using F = SplitFold;
  static const auto d = js::record<F>("SplitFold", js::required("fold_id", &F::fold_id),
                                      js::required("train_indices", &F::train_indices),
                                      js::required("test_indices", &F::test_indices));
  return d;
}

static const auto& json_description(js::type_tag<SplitManifest>) {
  using M = SplitManifest;
  static const auto d = js::record<M>(
      "SplitManifest", js::required("split_id", &M::split_id), js::required("split_kind", &M::split_kind),
      js::required("row_count", &M::row_count), js::required("folds", &M::folds),
      js::required("dataset_fingerprint", &M::dataset_fingerprint),
      js::required("coordinate_crs_note", &M::coordinate_crs_note), js::required("model_version", &M::model_version),
      js::required("dependency_versions", &M::dependency_versions), js::optional("random_seed", &M::random_seed));
  return d;
}

std::string split_manifest_to_json(const SplitManifest& manifest) { return json_support::write_document(manifest); }

SplitManifest split_manifest_from_json(std::string_view text) {
  return validate_split_manifest(json_support::read_document<SplitManifest>(text));
}

std::string split_manifest_hash(const SplitManifest& manifest) {
  return content_fingerprint(split_manifest_to_json(manifest));
}

}  // namespace vantrel::geo_core

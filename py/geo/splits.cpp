// The spatial and panel cross-validation functions and the SplitManifest class they return.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <vantrel/geo_core/coordinate_matrix.hpp>
#include <vantrel/geo_core/panel_index.hpp>
#include <vantrel/geo_core/split_manifest.hpp>
#include <vantrel/geo_core/splits.hpp>
#include <vantrel/geo_core/time_index.hpp>

#include "frame/frame.h"
#include "geo/arguments.h"
#include "geo/geo.h"

namespace vantrel::py::geo {
namespace {

using geo_core::SplitManifest;
using DependencyVersions = TextKeyMap<std::string>;
using Seed = std::optional<std::uint64_t>;

// The caller's description of the data; checked before any split work.
geo_core::SplitMetadata metadata(std::string dataset_fingerprint, std::string coordinate_crs_note,
                                 std::string model_version, DependencyVersions dependency_versions, Seed random_seed,
                                 std::size_t row_count) {
  return geo_core::split_manifest_metadata_new(std::move(dataset_fingerprint), std::move(coordinate_crs_note),
                                               std::move(model_version), std::move(dependency_versions.values),
                                               random_seed, row_count);
}

// The splits that only sort and deal rows keep the interpreter lock; the buffered split, whose
// distance work grows with the square of the points, releases it.

SplitManifest spatial_block_cv(const geo_core::CoordinateMatrix& coords, std::uint64_t n_folds,
                               std::string dataset_fingerprint, std::string coordinate_crs_note,
                               std::string model_version, DependencyVersions dependency_versions, Seed random_seed,
                               std::string split_id) {
  auto meta = metadata(std::move(dataset_fingerprint), std::move(coordinate_crs_note), std::move(model_version),
                       std::move(dependency_versions), random_seed, coords.rows());
  return geo_core::spatial_block_cv(coords, n_folds, std::move(meta), std::move(split_id));
}

SplitManifest buffered_spatial_cv(const geo_core::CoordinateMatrix& coords, std::uint64_t n_folds,
                                  double buffer_distance, std::string dataset_fingerprint,
                                  std::string coordinate_crs_note, std::string model_version,
                                  DependencyVersions dependency_versions, Seed random_seed, std::string split_id,
                                  std::string backend) {
  auto meta = metadata(std::move(dataset_fingerprint), std::move(coordinate_crs_note), std::move(model_version),
                       std::move(dependency_versions), random_seed, coords.rows());
  geo_core::CoordinateMatrix points = coords;
  return without_gil([&] {
    return geo_core::buffered_spatial_cv(points, n_folds, buffer_distance, backend, std::move(meta),
                                         std::move(split_id));
  });
}

SplitManifest group_spatial_cv(std::vector<std::string> groups, std::uint64_t n_folds, std::string dataset_fingerprint,
                               std::string coordinate_crs_note, std::string model_version,
                               DependencyVersions dependency_versions, Seed random_seed, std::string split_id) {
  auto meta = metadata(std::move(dataset_fingerprint), std::move(coordinate_crs_note), std::move(model_version),
                       std::move(dependency_versions), random_seed, groups.size());
  return geo_core::group_spatial_cv(groups, n_folds, std::move(meta), std::move(split_id));
}

SplitManifest rolling_origin_panel_split(const geo_core::PanelIndex& panel, std::uint64_t min_train_size,
                                         std::uint64_t horizon, std::uint64_t step, std::string dataset_fingerprint,
                                         std::string coordinate_crs_note, std::string model_version,
                                         DependencyVersions dependency_versions, Seed random_seed,
                                         std::string split_id) {
  auto meta = metadata(std::move(dataset_fingerprint), std::move(coordinate_crs_note), std::move(model_version),
                       std::move(dependency_versions), random_seed, panel.rows());
  return geo_core::rolling_origin_panel_split(panel, min_train_size, horizon, step, std::move(meta),
                                              std::move(split_id));
}

SplitManifest spatial_temporal_blocked_split(const geo_core::CoordinateMatrix& coords, const geo_core::TimeIndex& time,
                                             std::uint64_t n_spatial_folds, std::uint64_t min_train_time,
                                             std::uint64_t horizon, std::string dataset_fingerprint,
                                             std::string coordinate_crs_note, std::string model_version,
                                             DependencyVersions dependency_versions, Seed random_seed,
                                             std::string split_id) {
  auto meta = metadata(std::move(dataset_fingerprint), std::move(coordinate_crs_note), std::move(model_version),
                       std::move(dependency_versions), random_seed, coords.rows());
  return geo_core::spatial_temporal_blocked_split(coords, time, n_spatial_folds, min_train_time, horizon,
                                                  std::move(meta), std::move(split_id));
}

std::vector<Arg> metadata_args(const char* split_id) {
  return {arg("dataset_fingerprint"), arg("coordinate_crs_note"), arg("model_version"),
          arg("dependency_versions"), arg("random_seed") = none,   arg("split_id") = split_id};
}

const Function<&spatial_block_cv> spatial_block_cv_function(
    "geo_spatial_block_cv", with({arg("coords"), arg("n_folds")}, metadata_args("spatial_block_cv")));

const Function<&buffered_spatial_cv> buffered_spatial_cv_function(
    "geo_buffered_spatial_cv",
    with(with({arg("coords"), arg("n_folds"), arg("buffer_distance")}, metadata_args("buffered_spatial_cv")),
         {arg("backend") = "cpu"}));

const Function<&group_spatial_cv> group_spatial_cv_function(
    "geo_group_spatial_cv", with({arg("groups"), arg("n_folds")}, metadata_args("group_spatial_cv")));

const Function<&rolling_origin_panel_split> rolling_origin_panel_split_function(
    "geo_rolling_origin_panel_split",
    with({arg("panel"), arg("min_train_size"), arg("horizon"), arg("step")},
         metadata_args("rolling_origin_panel_split")));

const Function<&spatial_temporal_blocked_split> spatial_temporal_blocked_split_function(
    "geo_spatial_temporal_blocked_split",
    with({arg("coords"), arg("time"), arg("n_spatial_folds"), arg("min_train_time"), arg("horizon")},
         metadata_args("spatial_temporal_blocked_split")));

// SplitManifest: made by the split functions and from_json only; the record never changes.

std::string manifest_hash(const SplitManifest& manifest) { return geo_core::split_manifest_hash(manifest); }

std::string manifest_to_json(const SplitManifest& manifest) { return geo_core::split_manifest_to_json(manifest); }

using FoldTuple = std::tuple<std::string, std::vector<std::uint64_t>, std::vector<std::uint64_t>>;

std::vector<FoldTuple> manifest_folds(const SplitManifest& manifest) {
  std::vector<FoldTuple> folds;
  folds.reserve(manifest.folds.size());
  for (const geo_core::SplitFold& fold : manifest.folds) {
    folds.emplace_back(fold.fold_id, fold.train_indices, fold.test_indices);
  }
  return folds;
}

SplitManifest manifest_from_json(std::string value) { return geo_core::split_manifest_from_json(value); }

const Class<SplitManifest> split_manifest_class = Class<SplitManifest>("SplitManifest")
                                                      .method<&manifest_hash>("hash")
                                                      .method<&manifest_to_json>("to_json")
                                                      .method<&manifest_folds>("folds")
                                                      .static_method<&manifest_from_json>("from_json", {arg("value")});

}  // namespace

const ClassDef& split_manifest = split_manifest_class;

const FunctionDef& geo_spatial_block_cv = spatial_block_cv_function;
const FunctionDef& geo_buffered_spatial_cv = buffered_spatial_cv_function;
const FunctionDef& geo_group_spatial_cv = group_spatial_cv_function;
const FunctionDef& geo_rolling_origin_panel_split = rolling_origin_panel_split_function;
const FunctionDef& geo_spatial_temporal_blocked_split = spatial_temporal_blocked_split_function;

}  // namespace vantrel::py::geo

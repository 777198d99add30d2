#pragma once

// The spatial and panel cross-validation splits. Each checks its inputs, makes its folds
// deterministically (nothing is drawn at random; the metadata's seed is only recorded) and ends in
// build_split_manifest with its own kind. Failures throw GeoCoreError.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/geo_core/coordinate_matrix.hpp"
#include "vantrel/geo_core/panel_index.hpp"
#include "vantrel/geo_core/split_manifest.hpp"
#include "vantrel/geo_core/time_index.hpp"

namespace vantrel::geo_core {

// Whole groups per fold: the distinct groups in byte order are dealt to the folds in turn; fold j
// ("group_{j}") tests the rows of its groups. "groups length must match row_count",
// "n_folds must fit the number of groups".
SplitManifest group_spatial_cv(const std::vector<std::string>& groups, std::size_t n_folds, SplitMetadata metadata,
                               std::string split_id);

// Rows in spatial order (x, then y, IEEE total order, stable) cut into n_folds contiguous blocks;
// fold d ("block_{d}") tests block d (ascending rows) and trains on the rest in spatial order.
// "coordinates length must match row_count", "n_folds must be between 2 and row count".
SplitManifest spatial_block_cv(const CoordinateMatrix& coords, std::size_t n_folds, SplitMetadata metadata,
                               std::string split_id);

// Expanding windows per entity: fold "origin_{o}" trains on each entity's first o rows and tests
// on its next `horizon` rows, for o = min_train_size, + step, ... while every entity has the rows.
// Each entity's rows are taken in row order, which must not go back in time when the panel
// carries times. "invalid rolling panel split sizes",
// "panel rows must be in time order within each entity",
// "not enough panel rows for requested horizon".
SplitManifest rolling_origin_panel_split(const PanelIndex& panel, std::size_t min_train_size, std::size_t horizon,
                                         std::size_t step, SplitMetadata metadata, std::string split_id);

// The spatial blocks crossed with a training window (the first min_train_time rows in time order)
// and a test window (the next `horizon` rows).
// "coordinate, time, and temporal split sizes are inconsistent", then those of spatial_block_cv.
SplitManifest spatial_temporal_blocked_split(const CoordinateMatrix& coords, const TimeIndex& time,
                                             std::size_t n_spatial_folds, std::size_t min_train_time,
                                             std::size_t horizon, SplitMetadata metadata, std::string split_id);

// The spatial blocks without the training rows at a planar distance of buffer_distance or less
// from a test row of the fold. Distances come from the accelerator's pairwise distances when
// `backend` selects one other than "cpu" and there are at least 128 rows, else from the CPU in
// double precision. "buffer_distance must be finite and non-negative", those of spatial_block_cv,
// then the accelerator's texts.
SplitManifest buffered_spatial_cv(const CoordinateMatrix& coords, std::size_t n_folds, double buffer_distance,
                                  std::string_view backend, SplitMetadata metadata, std::string split_id);

}  // namespace vantrel::geo_core

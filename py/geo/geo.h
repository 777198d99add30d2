// The classes and functions of the geo and spatial family, referenced by the registration table.
#pragma once

#include "frame/class_def.h"
#include "frame/function_def.h"

namespace vantrel::py::geo {

// Classes.
extern const ClassDef& coordinate_matrix;
extern const ClassDef& geo_spatial_weights;
extern const ClassDef& split_manifest;
extern const ClassDef& nearest_neighbor_gp_regressor;

// Spatial and panel cross-validation.
extern const FunctionDef& geo_spatial_block_cv;
extern const FunctionDef& geo_buffered_spatial_cv;
extern const FunctionDef& geo_group_spatial_cv;
extern const FunctionDef& geo_rolling_origin_panel_split;
extern const FunctionDef& geo_spatial_temporal_blocked_split;

// Kriging and variograms.
extern const FunctionDef& utility_ordinary_kriging_predict;
extern const FunctionDef& utility_ordinary_kriging_predict_detailed;
extern const FunctionDef& utility_ordinary_kriging_leave_one_out;
extern const FunctionDef& utility_empirical_variogram;
extern const FunctionDef& utility_fit_ordinary_kriging_variogram;
extern const FunctionDef& utility_ordinary_kriging_leave_one_out_diagnostics;

// H3 and S2 identifiers and sparse sets.
extern const FunctionDef& h3_normalize_id_text;
extern const FunctionDef& s2_normalize_id_text;
extern const FunctionDef& h3_normalize_resolution_value;
extern const FunctionDef& s2_normalize_level_value;
extern const FunctionDef& h3_validate_parent_resolutions_value;
extern const FunctionDef& s2_validate_parent_levels_value;
extern const FunctionDef& h3_scaffold_parent_id_value;
extern const FunctionDef& h3_expand_sparse_set_value;
extern const FunctionDef& geo_assemble_sparse_row_value;
extern const FunctionDef& geo_assemble_sparse_column_value;
extern const FunctionDef& geo_assemble_route_sparse_rows_value;
extern const FunctionDef& geo_validate_equal_row_count_value;

// Coordinate, bearing, route, anchor and local-frame features.
extern const FunctionDef& geo_normalize_coordinate_value;
extern const FunctionDef& geo_clockwise_bearing_unit_vector_value;
extern const FunctionDef& geo_initial_bearing_unit_vector_latlng_value;
extern const FunctionDef& geo_route_feature_vector_value;
extern const FunctionDef& geo_radial_anchor_distances_value;
extern const FunctionDef& geo_route_feature_rows_value;
extern const FunctionDef& geo_clockwise_bearing_unit_vector_rows_value;
extern const FunctionDef& geo_initial_bearing_unit_vector_rows_latlng_value;
extern const FunctionDef& geo_rbf_anchor_features_value;
extern const FunctionDef& geo_radial_anchor_distance_rows_value;
extern const FunctionDef& geo_rbf_anchor_feature_rows_value;
extern const FunctionDef& geo_local_frame_features_value;
extern const FunctionDef& geo_local_frame_feature_rows_value;

// Geo-causal designs.
extern const FunctionDef& geo_causal_synthetic_did_summary;
extern const FunctionDef& geo_causal_design_summary;
extern const FunctionDef& geo_causal_spatial_placebos;
extern const FunctionDef& geo_causal_spillover_diagnostics;
extern const FunctionDef& geo_causal_representation_report_value;

// Geostatistics.
extern const FunctionDef& geostats_empirical_semivariogram_value;
extern const FunctionDef& geostats_directional_lane_distance_matrix_value;
extern const FunctionDef& geostats_deterministic_neighbors_value;
extern const FunctionDef& geostats_fit_variogram_wls_value;

// Weighted overlay.
extern const FunctionDef& weighted_overlay;

}  // namespace vantrel::py::geo

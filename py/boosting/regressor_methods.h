// The Python-facing methods of VantrelRegressor (bound in regressor_class.cpp).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "boosting/inputs.h"
#include "boosting/regressor.h"
#include "frame/handle.h"

namespace vantrel::py::boosting {

void regressor_fit(RegressorState& self, Rows x, std::vector<double> y,
                   std::optional<std::vector<double>> sample_weight,
                   std::optional<SparseSets> sparse_sets, std::optional<std::string> feature_schema_json);
void regressor_fit_arrays(RegressorState& self, NumpyF64Matrix x, NumpyF64Vector y,
                          std::optional<NumpyF64Vector> sample_weight,
                          std::optional<SparseColumns> sparse_offsets,
                          std::optional<SparseColumns> sparse_ids,
                          std::optional<std::string> feature_schema_json);
void regressor_fit_mixed(RegressorState& self, Rows x, std::vector<double> y, SparseSets sparse_sets,
                         std::optional<std::string> feature_schema_json,
                         std::optional<std::vector<double>> sample_weight);

std::vector<double> regressor_predict(const RegressorState& self, Rows x,
                                      std::optional<SparseSets> sparse_sets);
std::vector<double> regressor_predict_mixed(const RegressorState& self, Rows x, SparseSets sparse_sets);
Ref regressor_predict_arrays(const RegressorState& self, NumpyF64Matrix x,
                             std::optional<SparseColumns> sparse_offsets,
                             std::optional<SparseColumns> sparse_ids);
std::vector<std::vector<double>> regressor_predict_additive(const RegressorState& self, Rows x,
                                                            std::optional<SparseSets> sparse_sets);
std::vector<std::vector<double>> regressor_predict_additive_arrays(
    const RegressorState& self, NumpyF64Matrix x, std::optional<SparseColumns> sparse_offsets,
    std::optional<SparseColumns> sparse_ids);

std::vector<std::vector<double>> regressor_predict_feature_contributions_arrays(const RegressorState& self,
                                                                               NumpyF64Matrix x);
double regressor_feature_contribution_base_value(const RegressorState& self);
std::string regressor_tree_shap_ensemble_json(const RegressorState& self);

void regressor_save(const RegressorState& self, std::filesystem::path path);
void regressor_save_weights(const RegressorState& self, std::filesystem::path path);
RegressorState regressor_load(std::filesystem::path path);
RegressorState regressor_load_weights(std::filesystem::path path);

// "VantrelRegressor is not fitted" unless a model is stored.
const core::Model& fitted_regressor_model(const RegressorState& self);

}  // namespace vantrel::py::boosting

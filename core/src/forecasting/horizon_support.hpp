#pragma once

// Pieces the direct and rectified recursive forecasters share: the per-horizon fit loop, compiled
// row models and the feature rows of a fitted series seen from its last row.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "forecasting/boosted_support.hpp"
#include "forecasting/lag_features/row_kernel.hpp"
#include "vantrel/core/booster/model.hpp"
#include "vantrel/forecasting/direct.hpp"
#include "vantrel/forecasting/schema.hpp"

namespace vantrel::forecasting::detail {

// The first origin row whose history (rows 0 .. t) meets the recipe's requirement.
std::size_t first_complete_origin(std::uint64_t required);
std::size_t longest_series(const ForecastFrame& frame);

std::vector<std::optional<core::FlatModel>> compile_row_models(const std::vector<core::Model>& models);
inline std::vector<RowModel> row_models(const std::vector<core::Model>& models,
                                        const std::vector<std::optional<core::FlatModel>>& flat) {
  std::vector<RowModel> out;
  out.reserve(models.size());
  for (std::size_t i = 0; i < models.size(); ++i) {
    out.push_back(RowModel{&models[i], i < flat.size() && flat[i] ? &*flat[i] : nullptr});
  }
  return out;
}

// Fits horizons 1 .. horizon through `fit_horizon`, in parallel or in ascending order; the failure
// of the lowest failing horizon is the one reported. Horizons at or beyond the longest series are
// not started past the first (it has no training row and fails).
std::vector<HorizonModel> fit_horizon_models(std::uint64_t horizon, std::size_t longest, bool parallel,
                                             const std::function<HorizonModel(std::uint64_t)>& fit_horizon);

// A fitted series seen from its last row: the feature row of any later step, with the series'
// full history (elapsed index n) and the covariates of its last row.
class LastOrigin {
 public:
  LastOrigin(const LagFeatureBuilder& builder, std::string_view series_id, std::span<const ForecastRow> rows)
      : builder_(&builder), series_id_(series_id), targets_(builder.config()),
        covariates_(&rows.back().covariates), last_(rows.back().timestamp) {
    std::vector<double> y(rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) y[k] = rows[k].target;
    targets_.assign(y);
  }
  std::string_view series_id() const noexcept { return series_id_; }
  ForecastTimestamp last_timestamp() const noexcept { return last_; }
  // "series {} does not have enough prior history for lag features" when the history is too short.
  void write(ForecastTimestamp timestamp, double* out) const;

 private:
  const LagFeatureBuilder* builder_;
  std::string_view series_id_;
  GrowingTargets targets_;
  const Covariates* covariates_;
  ForecastTimestamp last_;
};

}  // namespace vantrel::forecasting::detail

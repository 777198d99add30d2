#pragma once
// The kriging forecaster: a panel of series observed at fixed points of the plane that all end at one
// timestamp. The last value of every series is a spatial field at that cutoff; each series is
// forecast by ordinary kriging of the other series' last values at its own point (leave one series
// out), and that value is the mean of every forecast step. Point forecasts only.
//
// It is driven directly by its Python class (fit, predict, metadata_json); it is not handed out as a
// ForecastingModel. Failures are core::ModelError (invalid input).

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vantrel/accel/backend.hpp"
#include "vantrel/forecasting/kriging/config.hpp"
#include "vantrel/forecasting/local/fitted_series.hpp"
#include "vantrel/forecasting/result.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/json/value.hpp"

namespace vantrel::forecasting {

struct KrigingCoordinate {
  std::string series_id;
  double x = 0.0;
  double y = 0.0;
};

// "{model} requires a common panel cutoff timestamp; series {} ends at {}, expected {}" for the
// first series (in frame order) whose last timestamp differs from the first series'.
void require_common_panel_cutoff(const ForecastFrame& frame, std::string_view model);

class KrigingForecaster {
 public:
  static constexpr std::string_view model_name = "kriging";

  // Checks the configuration, resolves the backend for pairwise distances, then refuses an empty
  // coordinate list ("kriging coordinates must not be empty") and, in series-id order, a coordinate
  // that is not finite ("kriging coordinate for series {} must be finite"). Of a repeated series id
  // the last coordinate given wins.
  KrigingForecaster(std::span<const KrigingCoordinate> coordinates, const OrdinaryKrigingConfig& config,
                    std::string_view backend_name);

  // Observed targets, a common cutoff and a coordinate for every series; one row per series is
  // enough. A failed fit leaves the forecaster as it was.
  void fit(const ForecastFrame& frame);
  // The horizon first, then the fitted state.
  ForecastResult predict(std::uint64_t horizon) const;
  json::Value metadata_json() const;

  const std::map<std::string, KrigingPoint, std::less<>>& coordinates() const { return coordinates_; }
  const OrdinaryKrigingConfig& config() const { return config_; }
  const accel::BackendSelection& backend() const { return backend_; }
  // Per fitted series: its last timestamp and its last value.
  const std::optional<FittedSeriesSet<double>>& fitted() const { return fitted_; }

 private:
  std::map<std::string, KrigingPoint, std::less<>> coordinates_;
  OrdinaryKrigingConfig config_;
  accel::BackendSelection backend_;
  std::optional<FittedSeriesSet<double>> fitted_;
};

}  // namespace vantrel::forecasting

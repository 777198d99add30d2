#include <chrono>
#include <iostream>

#include <gtest/gtest.h>

#include "market_test_support.hpp"
#include "vantrel/geo_st/market/artifact.hpp"
#include "vantrel/geo_st/market/fit.hpp"
#include "vantrel/geo_st/market/forecast.hpp"
#include "vantrel/geo_st/market/views.hpp"

namespace vantrel::geo_st {
namespace {

TEST(MarketFitSmoke, FitsAndForecasts) {
  testing::PlantedPanel p;
  const MarketPanelFrame frame = testing::planted_frame(p);
  MarketStructureForecaster model = new_market_structure_forecaster({});
  const auto start = std::chrono::steady_clock::now();
  fit_market_structure(model, frame);
  std::cerr << "fit " << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << "\n";
  const auto rows = forecast_market(model, 7, std::nullopt);
  std::cerr << write_market_forecast_rows_json(rows).substr(0, 600) << "\n";
  std::cerr << write_market_relationships_json(collect_market_relationships(model)).substr(0, 800) << "\n";
  std::cerr << "multiplier " << model.interval_calibration_multiplier << "\n";
  std::cerr << write_market_explorer_json(build_market_explorer_view(model, 2)).substr(0, 800) << "\n";
}

}  // namespace
}  // namespace vantrel::geo_st

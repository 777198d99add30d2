#pragma once
// Ordinary kriging predictions: at many targets from a set of observations, at every observation from
// the others (leave one out), and the summary of the leave-one-out errors. An all-neighbour
// configuration factorises one system for every target; a configuration with max_neighbors or
// max_distance solves a small system per target from its own nearest observations.
//
// Every failure is a vantrel::core::ModelError (InvalidInput); too few neighbours is the derived
// KrigingNeighborShortfall (errors.hpp).

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "vantrel/forecasting/kriging/config.hpp"
#include "vantrel/forecasting/kriging/system.hpp"

namespace vantrel::forecasting {

struct OrdinaryKrigingPrediction {
  double x = 0.0;  // the target (the left-out observation's point in leave-one-out)
  double y = 0.0;
  double mean = 0.0;
  double variance = 0.0;  // never negative
  std::vector<double> weights;               // one per neighbour
  std::vector<std::size_t> neighbor_indices;  // observation indices, in the order of `weights`
};

struct KrigingLeaveOneOutDiagnostics {
  std::size_t observation_count = 0;
  double mean_error = 0.0;
  double mae = 0.0;
  double rmse = 0.0;
  double mean_standardized_error = 0.0;
  double rmse_standardized_error = 0.0;
  double max_abs_standardized_error = 0.0;
  double interval_coverage_95 = 0.0;
  double average_variance = 0.0;
};

struct KrigingLeaveOneOutReport {
  std::vector<OrdinaryKrigingPrediction> predictions;
  KrigingLeaveOneOutDiagnostics diagnostics;
};

// Leave-one-out in an all-neighbour configuration factorises one (n - 1 + t)-square system per
// observation, O(n^4) in all; larger sets are refused up front (use neighbour limits instead).
inline constexpr std::size_t kriging_leave_one_out_all_neighbor_limit = 2048;

std::vector<OrdinaryKrigingPrediction> ordinary_kriging_predict_many(std::span<const KrigingObservation> observations,
                                                                     std::span<const KrigingPoint> targets,
                                                                     const OrdinaryKrigingConfig& config,
                                                                     std::string_view backend_name);

std::vector<OrdinaryKrigingPrediction> ordinary_kriging_system_predict_many(const OrdinaryKrigingSystem& system,
                                                                            std::span<const KrigingPoint> targets);

std::vector<OrdinaryKrigingPrediction> ordinary_kriging_leave_one_out(
    std::span<const KrigingObservation> observations, const OrdinaryKrigingConfig& config,
    std::string_view backend_name);

KrigingLeaveOneOutReport ordinary_kriging_leave_one_out_diagnostics(std::span<const KrigingObservation> observations,
                                                                    const OrdinaryKrigingConfig& config,
                                                                    std::string_view backend_name);

}  // namespace vantrel::forecasting

// VantrelRanker: its native record and the operations that need no training engine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <vantrel/core/artifacts/records.hpp>

#include "boosting/flag.h"
#include "boosting/graph_arguments.h"

namespace vantrel::py::boosting {

struct RankerState {
  std::optional<std::uint64_t> n_threads;
  std::string backend = "cpu";
  std::string objective = "lambdarank";
  std::vector<std::string> splitters{"auto"};
  std::string leaf_predictor = "constant";
  std::vector<std::uint64_t> linear_leaf_features;
  std::string fuzzy_kernel = "linear";
  GraphOptions graph;
  std::optional<core::RankerModel> model;
  std::uint64_t n_estimators = 100;
  double learning_rate = 0.05;
  std::uint64_t max_depth = 4;
  std::uint64_t min_samples_leaf = 20;
  double min_gain = 1e-8;
  double l2_regularization = 1.0;
  double constant_l2_regularization = 0.0;
  double fuzzy_bandwidth = 0.0;
  bool fuzzy = false;
};

RankerState make_ranker(std::uint64_t n_estimators, double learning_rate, std::uint64_t max_depth,
                        std::uint64_t min_samples_leaf, double min_gain, std::string objective,
                        std::optional<std::vector<std::string>> splitters, std::string leaf_predictor,
                        U64List linear_leaf_features, double l2_regularization, double constant_l2_regularization,
                        Flag fuzzy, double fuzzy_bandwidth, std::string fuzzy_kernel,
                        std::optional<std::uint64_t> n_threads, U64List graph_indptr, U64List graph_indices,
                        std::optional<std::vector<double>> graph_weights, double graph_smoothing,
                        std::uint64_t graph_smoothing_iterations, std::string backend);

RankerState ranker_from_model(core::RankerModel model);
const core::RankerModel& fitted_ranker_model(const RankerState& self);

void ranker_save(const RankerState& self, std::filesystem::path path);
RankerState ranker_load(std::filesystem::path path);

}  // namespace vantrel::py::boosting

// Option texts and numbers of the boosting classes turned into the engine's settings. Every parser
// matches its text byte for byte and throws ValueError (DeferredException) with its fixed message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vantrel/core/artifacts/records.hpp>
#include <vantrel/core/config/training_config.hpp>

namespace vantrel::py::boosting {

// The caller's text in quoted form, as the "unknown ..." messages show it.
std::string quoted_option_text(std::string_view text);

core::LossConfig parse_loss(const std::string& name, double quantile_alpha, double huber_delta,
                            double log_offset);
// An empty list gives [Auto].
std::vector<core::SplitterKind> parse_splitters(const std::vector<std::string>& names);
core::FuzzyKernel parse_fuzzy_kernel(const std::string& name);
core::LeafPredictorKind parse_leaf_predictor(const std::string& name);
core::ClassificationObjective parse_classification_objective(const std::string& name,
                                                             std::uint64_t class_count);
core::RankingObjective parse_ranking_objective(const std::string& name);

// The numeric checks shared by every boosting class, first failure wins. Callers without a loss
// pass 0.5, 1.0 and 1.0 for the last three.
void validate_booster_hyperparameters(std::uint64_t n_estimators, std::uint64_t min_samples_leaf,
                                      double learning_rate, double min_gain,
                                      double l2_regularization, double constant_l2_regularization,
                                      double fuzzy_bandwidth, double quantile_alpha,
                                      double huber_delta, double log_offset);

// "n_threads must be positive" for an explicit 0.
// Deeper trees could be fitted but their model files could not be read back.
void check_max_depth(std::uint64_t max_depth);

void check_n_threads(const std::optional<std::uint64_t>& n_threads);

// The option text that parse_splitters reads back as the same kind.
std::string splitter_option_name(const core::SplitterKind& kind);
// Canonical option names of recorded settings.
std::string loss_option_name(const core::LossConfig& loss);
std::string fuzzy_kernel_option_name(core::FuzzyKernel kernel);
std::string leaf_predictor_option_name(core::LeafPredictorKind kind);
std::string classification_objective_option_name(core::ClassificationObjective objective);
std::string ranking_objective_option_name(core::RankingObjective objective);

}  // namespace vantrel::py::boosting

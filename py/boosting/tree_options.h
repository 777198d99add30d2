// The tree options every booster takes, declared once: one option group that the regressor, the
// classifier, the ranker and the quantile set embed (and the boosted forecasters will), holding what
// the engine trains with (core::TreeOptions) and the names the caller gave.
//
//   struct ForecasterState { TreeOptionState tree; ... };
//   options<ForecasterState>(embed<&ForecasterState::tree>(ensemble_options()), ...,
//                            embed<&ForecasterState::tree>(split_options()), ...)
//   ...
//   core::TrainingConfig config;
//   config.tree_options() = state.tree.values;
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <vantrel/core/config/training_config.hpp>

#include "frame/options.h"

namespace vantrel::py::boosting {

struct TreeOptionState {
  core::TreeOptions values;
  // The names the three named options were given by, exactly as given: the properties return them.
  std::vector<std::string> splitter_names{"auto"};
  std::string leaf_predictor_name = "constant";
  std::string fuzzy_kernel_name = "linear";
};

// The two runs in which the constructors take the options, each class putting its own between them:
// n_estimators, learning_rate, max_depth, min_samples_leaf, min_gain;
const Options<TreeOptionState>& ensemble_options();
// splitters, leaf_predictor, linear_leaf_features, l2_regularization, constant_l2_regularization,
// fuzzy, fuzzy_bandwidth, fuzzy_kernel.
const Options<TreeOptionState>& split_options();

// The options stored with a fitted model, named as the constructor takes them, so that a loaded
// estimator reports and refits with what was trained. A model stored without its configuration
// gives single-split trees on exact thresholds.
TreeOptionState tree_options_of(const core::TreeOptions* stored);

// Before a fit: a splitter that no constructor accepts (a model file edited by hand) is refused as its
// name would be.
void check_splitters_for_fit(const TreeOptionState& tree);

// The splitter kinds `names` give, ValueError at the first unknown name; an empty list gives [Auto].
std::vector<core::SplitterKind> parse_splitters(const std::vector<std::string>& names);
// The name that parse_splitters reads back as the same kind.
std::string splitter_option_name(const core::SplitterKind& kind);

bool positive_finite(double v);
bool finite_non_negative(double v);
bool open_unit(double v);
inline bool nonzero(std::uint64_t n) { return n != 0; }

}  // namespace vantrel::py::boosting

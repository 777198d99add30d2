#include "boosting/tree_options.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

#include <vantrel/core/artifacts/artifacts.hpp>
#include <vantrel/core/error.hpp>
#include <vantrel/json/decimal.hpp>

#include "frame/convert.h"
#include "frame/names.h"

namespace vantrel::py::boosting {
namespace {

using core::SplitterKind;
using O = TreeOptionState;
using T = core::TreeOptions;

const Names<core::LeafPredictorKind>& leaf_predictor_names() {
  static const Names<core::LeafPredictorKind> names(
      "leaf_predictor", "'constant' or 'linear'",
      {{"constant", core::LeafPredictorKind::Constant}, {"linear", core::LeafPredictorKind::Linear}});
  return names;
}

const Names<core::FuzzyKernel>& fuzzy_kernel_names() {
  using core::FuzzyKernel;
  static const Names<FuzzyKernel> names(
      "fuzzy_kernel", "'linear', 'gaussian', 'exponential', 'bisquare', 'epanechnikov', or 'tricube'",
      {{"linear", FuzzyKernel::Linear},
       {"triangular", FuzzyKernel::Linear},
       {"gaussian", FuzzyKernel::Gaussian},
       {"exponential", FuzzyKernel::Exponential},
       {"bisquare", FuzzyKernel::Bisquare},
       {"epanechnikov", FuzzyKernel::Epanechnikov},
       {"tricube", FuzzyKernel::Tricube}});
  return names;
}

DeferredException unknown_splitter(std::string_view name) {
  return unknown_option("splitter", name,
                        "one of 'auto', 'axis', 'axis_histogram', 'diagonal_2d', 'gaussian_2d', 'periodic_time', "
                        "or 'sparse_set'");
}

// "N" after "axis_histogram:": ASCII digits with one optional leading '+', fitting 64 bits.
std::optional<std::uint64_t> parse_bins(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool valid_splitter(const SplitterKind& kind) {
  if (kind.is(core::SplitterTag::AxisHistogram)) return kind.bins >= 2;
  if (kind.is(core::SplitterTag::Periodic)) return positive_finite(kind.period);
  return true;
}

std::optional<SplitterKind> parse_one_splitter(const std::string& name) {
  if (name == "auto") return SplitterKind::auto_();
  if (name == "axis") return SplitterKind::axis();
  if (name == "axis_histogram" || name == "axis_hist" || name == "histogram") {
    return SplitterKind::axis_histogram(64);
  }
  for (std::string_view prefix : {std::string_view("axis_histogram:"), std::string_view("axis_hist:")}) {
    if (name.starts_with(prefix)) {
      auto bins = parse_bins(std::string_view(name).substr(prefix.size()));
      if (!bins || *bins < 2) return std::nullopt;
      return SplitterKind::axis_histogram(static_cast<std::size_t>(*bins));
    }
  }
  if (name == "diagonal_2d" || name == "diagonal2d") return SplitterKind::diagonal_2d();
  if (name == "gaussian_2d" || name == "gaussian2d" || name == "radial") return SplitterKind::gaussian_2d();
  if (name == "periodic_time" || name == "periodic_24") return SplitterKind::periodic(24.0);
  if (name.starts_with("periodic:")) {
    auto period = json::parse_decimal(std::string_view(name).substr(9));
    if (!period || !positive_finite(*period)) return std::nullopt;
    return SplitterKind::periodic(*period);
  }
  if (name == "sparse_set" || name == "sparse") return SplitterKind::sparse_set();
  return std::nullopt;
}

std::string shortest_fixed(double value) {
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buffer, end);
}

// Deeper trees could be fitted, but their model files could not be read back.
void check_max_depth(O& tree) {
  try {
    core::check_max_depth_for_artifacts(tree.values.max_depth);
  } catch (const core::ModelError& error) {
    throw value_error_from_string(error.message());
  }
}

}  // namespace

bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }
bool finite_non_negative(double v) { return std::isfinite(v) && !(v < 0.0); }
bool open_unit(double v) { return std::isfinite(v) && v > 0.0 && v < 1.0; }

const Options<TreeOptionState>& ensemble_options() {
  static const auto table = options<O>(
      option<&O::values, &T::n_estimators>("n_estimators", 100)
          .require(Stage::ranges, nonzero, "n_estimators must be positive"),
      option<&O::values, &T::learning_rate>("learning_rate", 0.05)
          .require(Stage::ranges, positive_finite, "learning_rate must be positive and finite"),
      option<&O::values, &T::max_depth>("max_depth", 4).check(Stage::limits, check_max_depth),
      option<&O::values, &T::min_samples_leaf>("min_samples_leaf", 20)
          .require(Stage::ranges, nonzero, "min_samples_leaf must be positive"),
      option<&O::values, &T::min_gain>("min_gain", 1e-8)
          .require(Stage::ranges, finite_non_negative, "min_gain must be finite and non-negative"));
  return table;
}

const Options<TreeOptionState>& split_options() {
  static const auto table = options<O>(
      option<&O::splitter_names>("splitters", none)
          .parse_into<&O::values, &T::splitters>(Stage::names, parse_splitters),
      option<&O::leaf_predictor_name>("leaf_predictor", "constant")
          .parse_into<&O::values, &T::leaf_predictor>(Stage::names, leaf_predictor_names()),
      option<&O::values, &T::linear_leaf_features>("linear_leaf_features", none),
      option<&O::values, &T::linear_lambda_l2>("l2_regularization", 1.0)
          .require(Stage::ranges, finite_non_negative, "l2_regularization must be finite and non-negative"),
      option<&O::values, &T::constant_lambda_l2>("constant_l2_regularization", 0.0)
          .require(Stage::ranges, finite_non_negative, "constant_l2_regularization must be finite and non-negative"),
      option<Flag, &O::values, &T::fuzzy>("fuzzy", Flag{false}),
      option<&O::values, &T::fuzzy_bandwidth>("fuzzy_bandwidth", 0.0)
          .require(Stage::ranges, finite_non_negative, "fuzzy_bandwidth must be finite and non-negative"),
      option<&O::fuzzy_kernel_name>("fuzzy_kernel", "linear")
          .parse_into<&O::values, &T::fuzzy_kernel>(Stage::names, fuzzy_kernel_names()));
  return table;
}

std::vector<SplitterKind> parse_splitters(const std::vector<std::string>& names) {
  std::vector<SplitterKind> kinds;
  kinds.reserve(names.size());
  for (const std::string& name : names) {
    std::optional<SplitterKind> kind = parse_one_splitter(name);
    if (!kind) throw unknown_splitter(name);
    kinds.push_back(*kind);
  }
  if (kinds.empty()) kinds.push_back(SplitterKind::auto_());
  return kinds;
}

std::string splitter_option_name(const SplitterKind& kind) {
  using core::SplitterTag;
  switch (kind.tag) {
    case SplitterTag::Auto: return "auto";
    case SplitterTag::Axis: return "axis";
    case SplitterTag::AxisHistogram: return "axis_histogram:" + std::to_string(kind.bins);
    case SplitterTag::Diagonal2D: return "diagonal_2d";
    case SplitterTag::Gaussian2D: return "gaussian_2d";
    case SplitterTag::Periodic:
      if (std::abs(kind.period - 24.0) < 1e-12) return "periodic_time";
      return "periodic:" + shortest_fixed(kind.period);
    case SplitterTag::SparseSet: return "sparse_set";
  }
  return "auto";
}

TreeOptionState tree_options_of(const core::TreeOptions* stored) {
  TreeOptionState tree;
  if (stored == nullptr) {
    tree.values.splitters = {SplitterKind::axis()};
    tree.splitter_names = {"axis"};
    tree.values.max_depth = 1;
    tree.values.min_samples_leaf = 1;
    tree.values.min_gain = 0.0;
    return tree;
  }
  tree.values = *stored;
  // A refit trains with what the names read back as (a period within 1e-12 of 24 is named
  // "periodic_time", which reads back as 24); a kind no name reads back is kept and refused at fit.
  tree.splitter_names.clear();
  tree.values.splitters.clear();
  for (const SplitterKind& kind : stored->splitters) {
    tree.splitter_names.push_back(splitter_option_name(kind));
    tree.values.splitters.push_back(parse_one_splitter(tree.splitter_names.back()).value_or(kind));
  }
  if (tree.values.splitters.empty()) tree.values.splitters.push_back(SplitterKind::auto_());
  tree.leaf_predictor_name = leaf_predictor_names().name(stored->leaf_predictor);
  tree.fuzzy_kernel_name = fuzzy_kernel_names().name(stored->fuzzy_kernel);
  return tree;
}

void check_splitters_for_fit(const TreeOptionState& tree) {
  for (std::size_t i = 0; i < tree.values.splitters.size() && i < tree.splitter_names.size(); ++i) {
    if (!valid_splitter(tree.values.splitters[i])) throw unknown_splitter(tree.splitter_names[i]);
  }
}

}  // namespace vantrel::py::boosting

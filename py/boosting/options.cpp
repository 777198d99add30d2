#include "boosting/options.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "frame/errors.h"
#include "frame/python.h"
#include "vantrel/core/artifacts/artifacts.hpp"
#include "vantrel/json/decimal.hpp"
#include "vantrel/json/utf8.hpp"

namespace vantrel::py::boosting {
namespace {

using core::SplitterKind;

[[noreturn]] void fail(std::string message) { throw value_error_from_string(std::move(message)); }

bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }
bool finite_non_negative(double v) { return std::isfinite(v) && !(v < 0.0); }
bool open_unit(double v) { return std::isfinite(v) && v > 0.0 && v < 1.0; }

// The interpreter's own notion (str.isprintable): controls, format characters, separators other
// than the ASCII blank (a no-break space included), private-use and unassigned code points are
// shown escaped, so a name that only looks right can be told apart in the message.
bool printable(char32_t cp) { return Py_UNICODE_ISPRINTABLE(static_cast<Py_UCS4>(cp)) != 0; }

// "N" after "axis_histogram:": ASCII digits with one optional leading '+', fitting 64 bits.
std::optional<std::uint64_t> parse_bins(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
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

}  // namespace

std::string quoted_option_text(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t cp = json::next_code_point(text, i);
    switch (cp) {
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\0': out += "\\0"; continue;
      default: break;
    }
    if (printable(cp)) {
      out.append(text.substr(start, i - start));
    } else {
      char buffer[16];
      std::snprintf(buffer, sizeof(buffer), "\\u{%x}", static_cast<unsigned>(cp));
      out += buffer;
    }
  }
  out += "\"";
  return out;
}

core::LossConfig parse_loss(const std::string& name, double quantile_alpha, double huber_delta,
                            double log_offset) {
  if (name == "l2" || name == "squared_error") return core::LossConfig::l2();
  if (name == "l1" || name == "mae" || name == "lad" || name == "absolute_error" ||
      name == "least_absolute_deviation") {
    return core::LossConfig::l1();
  }
  if (name == "huber") {
    if (!positive_finite(huber_delta)) fail("huber_delta must be positive and finite");
    return core::LossConfig::huber(huber_delta);
  }
  if (name == "log" || name == "log_l2" || name == "log_squared_error") {
    if (!positive_finite(log_offset)) fail("log_offset must be positive and finite");
    if (!(std::abs(log_offset - 1.0) <= 1e-12)) fail("log_l2 currently supports log_offset=1.0");
    return core::LossConfig::log_l2(log_offset);
  }
  if (name == "quantile" || name == "pinball") {
    if (!open_unit(quantile_alpha)) fail("quantile_alpha must be finite and in (0, 1)");
    return core::LossConfig::quantile(quantile_alpha);
  }
  fail("unknown loss " + quoted_option_text(name) +
       "; expected 'l2', 'l1', 'huber', 'log_l2', or 'quantile'");
}

std::vector<SplitterKind> parse_splitters(const std::vector<std::string>& names) {
  std::vector<SplitterKind> kinds;
  kinds.reserve(names.size());
  for (const std::string& name : names) {
    auto kind = parse_one_splitter(name);
    if (!kind) {
      fail("unknown splitter " + quoted_option_text(name) +
           "; expected one of 'auto', 'axis', 'axis_histogram', 'diagonal_2d', 'gaussian_2d', "
           "'periodic_time', or 'sparse_set'");
    }
    kinds.push_back(*kind);
  }
  if (kinds.empty()) kinds.push_back(SplitterKind::auto_());
  return kinds;
}

core::FuzzyKernel parse_fuzzy_kernel(const std::string& name) {
  using core::FuzzyKernel;
  if (name == "linear" || name == "triangular") return FuzzyKernel::Linear;
  if (name == "gaussian") return FuzzyKernel::Gaussian;
  if (name == "exponential") return FuzzyKernel::Exponential;
  if (name == "bisquare") return FuzzyKernel::Bisquare;
  if (name == "epanechnikov") return FuzzyKernel::Epanechnikov;
  if (name == "tricube") return FuzzyKernel::Tricube;
  fail("unknown fuzzy_kernel " + quoted_option_text(name) +
       "; expected 'linear', 'gaussian', 'exponential', 'bisquare', 'epanechnikov', or 'tricube'");
}

core::LeafPredictorKind parse_leaf_predictor(const std::string& name) {
  if (name == "constant") return core::LeafPredictorKind::Constant;
  if (name == "linear") return core::LeafPredictorKind::Linear;
  fail("unknown leaf_predictor " + quoted_option_text(name) + "; expected 'constant' or 'linear'");
}

core::ClassificationObjective parse_classification_objective(const std::string& name,
                                                             std::uint64_t class_count) {
  using core::ClassificationObjective;
  if (name == "auto") {
    return class_count == 2 ? ClassificationObjective::BinaryLogLoss
                            : ClassificationObjective::MulticlassLogLoss;
  }
  if (name == "binary" || name == "logloss" || name == "binary_logloss") {
    return ClassificationObjective::BinaryLogLoss;
  }
  if (name == "multiclass" || name == "multi_logloss" || name == "multiclass_logloss") {
    return ClassificationObjective::MulticlassLogLoss;
  }
  fail("unknown classification objective " + quoted_option_text(name) +
       "; expected 'auto', 'binary_logloss', or 'multiclass_logloss'");
}

core::RankingObjective parse_ranking_objective(const std::string& name) {
  if (name == "pairwise" || name == "pairwise_logit") return core::RankingObjective::PairwiseLogit;
  if (name == "lambdarank" || name == "lambda_rank") return core::RankingObjective::LambdaRank;
  fail("unknown ranking objective " + quoted_option_text(name) +
       "; expected 'pairwise_logit' or 'lambdarank'");
}

void validate_booster_hyperparameters(std::uint64_t n_estimators, std::uint64_t min_samples_leaf,
                                      double learning_rate, double min_gain,
                                      double l2_regularization, double constant_l2_regularization,
                                      double fuzzy_bandwidth, double quantile_alpha,
                                      double huber_delta, double log_offset) {
  if (n_estimators == 0) fail("n_estimators must be positive");
  if (!positive_finite(learning_rate)) fail("learning_rate must be positive and finite");
  if (min_samples_leaf == 0) fail("min_samples_leaf must be positive");
  if (!finite_non_negative(min_gain)) fail("min_gain must be finite and non-negative");
  if (!finite_non_negative(l2_regularization)) fail("l2_regularization must be finite and non-negative");
  if (!finite_non_negative(constant_l2_regularization)) {
    fail("constant_l2_regularization must be finite and non-negative");
  }
  if (!finite_non_negative(fuzzy_bandwidth)) fail("fuzzy_bandwidth must be finite and non-negative");
  if (!open_unit(quantile_alpha)) fail("quantile_alpha must be finite and in (0, 1)");
  if (!positive_finite(huber_delta)) fail("huber_delta must be positive and finite");
  if (!positive_finite(log_offset)) fail("log_offset must be positive and finite");
}

void check_max_depth(std::uint64_t max_depth) {
  if (max_depth > core::max_artifact_tree_depth) {
    fail("max_depth must be at most " + std::to_string(core::max_artifact_tree_depth) +
         " so that a fitted model can be saved and loaded again");
  }
}

void check_n_threads(const std::optional<std::uint64_t>& n_threads) {
  if (n_threads && *n_threads == 0) throw value_error_from_literal("n_threads must be positive");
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

std::string loss_option_name(const core::LossConfig& loss) {
  switch (loss.kind()) {
    case core::LossKind::L2: return "l2";
    case core::LossKind::L1: return "l1";
    case core::LossKind::Huber: return "huber";
    case core::LossKind::LogL2: return "log_l2";
    case core::LossKind::Quantile: return "quantile";
  }
  return "l2";
}

std::string fuzzy_kernel_option_name(core::FuzzyKernel kernel) {
  using core::FuzzyKernel;
  switch (kernel) {
    case FuzzyKernel::Linear: return "linear";
    case FuzzyKernel::Gaussian: return "gaussian";
    case FuzzyKernel::Exponential: return "exponential";
    case FuzzyKernel::Bisquare: return "bisquare";
    case FuzzyKernel::Epanechnikov: return "epanechnikov";
    case FuzzyKernel::Tricube: return "tricube";
  }
  return "linear";
}

std::string leaf_predictor_option_name(core::LeafPredictorKind kind) {
  return kind == core::LeafPredictorKind::Linear ? "linear" : "constant";
}

std::string classification_objective_option_name(core::ClassificationObjective objective) {
  return objective == core::ClassificationObjective::MulticlassLogLoss ? "multiclass_logloss"
                                                                       : "binary_logloss";
}

std::string ranking_objective_option_name(core::RankingObjective objective) {
  return objective == core::RankingObjective::LambdaRank ? "lambdarank" : "pairwise_logit";
}

}  // namespace vantrel::py::boosting

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include "deep/accelerator_calls.hpp"
#include "vantrel/json/codec.hpp"
#include "vantrel/json/number_format.hpp"
#include "vantrel/json/record.hpp"
#include "vantrel/neural/deep/choice_set.hpp"
#include "vantrel/neural/deep/decisions.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

namespace js = vantrel::json;

namespace {

// The largest logit the single-precision row softmax takes.
constexpr double max_logit = std::numeric_limits<float>::max();

struct ChoicePredictionRow {
  std::string decision_id;
  std::string candidate_id;
  double candidate_value = 0.0;
  double utility = 0.0;
  double choice_probability = 0.0;
  std::optional<double> nested_probability;
};

struct CounterfactualBestRow {
  std::string decision_id;
  std::string candidate_id;
  double candidate_value = 0.0;
  double utility = 0.0;
  double choice_probability = 0.0;
};

struct ChoiceSetReport {
  std::vector<ChoicePredictionRow> predictions;
  std::vector<CounterfactualBestRow> counterfactual_best;
  std::map<std::string, double> calibration;
  std::map<std::string, double> benchmark;
  std::map<std::string, std::string> metadata;
};

const auto& json_description(js::type_tag<ChoicePredictionRow>) {
  using P = ChoicePredictionRow;
  static const auto d = js::record<P>(
      "ChoicePredictionRow", js::required("decision_id", &P::decision_id), js::required("candidate_id", &P::candidate_id),
      js::required("candidate_value", &P::candidate_value), js::required("utility", &P::utility),
      js::required("choice_probability", &P::choice_probability),
      js::optional("nested_probability", &P::nested_probability));
  return d;
}

const auto& json_description(js::type_tag<CounterfactualBestRow>) {
  using C = CounterfactualBestRow;
  static const auto d = js::record<C>(
      "CounterfactualBestRow", js::required("decision_id", &C::decision_id),
      js::required("candidate_id", &C::candidate_id), js::required("candidate_value", &C::candidate_value),
      js::required("utility", &C::utility), js::required("choice_probability", &C::choice_probability));
  return d;
}

const auto& json_description(js::type_tag<ChoiceSetReport>) {
  using R = ChoiceSetReport;
  static const auto d = js::record<R>(
      "ChoiceSetReport", js::required("predictions", &R::predictions),
      js::required("counterfactual_best", &R::counterfactual_best), js::required("calibration", &R::calibration),
      js::required("benchmark", &R::benchmark), js::required("metadata", &R::metadata));
  return d;
}

// One candidate as the report reads it.
struct Entry {
  const js::Value* object = nullptr;
  std::string decision_id;
  std::string candidate_id;
  double candidate_value = 0.0;
};

std::optional<std::string> nest_of(const js::Value& candidate) {
  const js::Value* v = candidate.find("nest_id");
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

bool is_chosen(const js::Value& candidate) {
  const js::Value* v = candidate.find("chosen");
  return v != nullptr && v->is_bool() && v->as_bool();
}

// Weight of a candidate within its nest, from the pulled utilities of the nest's members, the
// nest's largest subtracted first: the members' weights sum to 1 and nothing overflows.
double nested_probability(const std::vector<double>& utilities, const std::vector<std::optional<std::string>>& nests,
                          std::size_t i) {
  double top = -std::numeric_limits<double>::infinity();
  for (std::size_t j = 0; j < nests.size(); ++j) {
    if (nests[j] == nests[i] && utilities[j] > top) top = utilities[j];
  }
  double total = 0.0;
  for (std::size_t j = 0; j < nests.size(); ++j) {
    if (nests[j] == nests[i]) total = total + std::exp(utilities[j] - top);
  }
  return std::exp(utilities[i] - top) / std::max(total, 1e-12);
}

// Whether utility `u` (id `id`) beats the best so far: larger first, ties to the smaller id, a
// not-a-number utility never ahead of a number.
bool better(double u, const std::string& id, double best_u, const std::string& best_id) {
  if (std::isnan(u)) return std::isnan(best_u) && id < best_id;
  if (std::isnan(best_u)) return true;
  if (u != best_u) return u > best_u;
  return id < best_id;
}

}  // namespace

double expected_calibration_error(std::span<const double> probabilities, std::span<const double> labels) {
  std::array<double, 5> p_sum{}, y_sum{}, count{};
  for (std::size_t i = 0; i < probabilities.size(); ++i) {
    const double p = probabilities[i];
    if (!(p >= 0.0 && p <= 1.0)) continue;
    const std::size_t bin = p < 0.2 ? 0 : p < 0.4 ? 1 : p < 0.6 ? 2 : p < 0.8 ? 3 : 4;
    p_sum[bin] = p_sum[bin] + p;
    y_sum[bin] = y_sum[bin] + labels[i];
    count[bin] = count[bin] + 1.0;
  }
  const auto n = static_cast<double>(probabilities.size());
  double ece = 0.0;
  for (std::size_t b = 0; b < 5; ++b) {
    if (count[b] == 0.0) continue;
    ece = ece + std::abs(p_sum[b] / count[b] - y_sum[b] / count[b]) * (count[b] / n);
  }
  return ece;
}

std::string plain_shortest_decimal(double value) {
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  const std::string text(buffer.data(), result.ptr);
  const std::size_t e_at = text.find('e');
  std::string out;
  std::size_t start = 0;
  if (text[0] == '-') {
    out = "-";
    start = 1;
  }
  std::string digits;
  for (std::size_t i = start; i < e_at; ++i) {
    if (text[i] != '.') digits += text[i];
  }
  const int exponent = std::stoi(text.substr(e_at + 1));
  const int length = static_cast<int>(digits.size());
  if (exponent >= length - 1) {
    out += digits + std::string(static_cast<std::size_t>(exponent - (length - 1)), '0');
  } else if (exponent >= 0) {
    out += digits.substr(0, static_cast<std::size_t>(exponent + 1)) + "." + digits.substr(static_cast<std::size_t>(exponent + 1));
  } else {
    out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  return out;
}

std::string choice_set_transformer_report(const std::vector<json::Value>& candidates, double temperature,
                                          std::optional<std::string_view> monotone,
                                          std::optional<std::string_view> backend) {
  if (candidates.empty()) throw_invalid_argument("choice-set candidates cannot be empty");
  if (!(std::isfinite(temperature) && temperature > 0.0)) throw_invalid_argument("temperature must be finite and positive");
  std::map<std::string, std::vector<Entry>> decisions;
  for (const js::Value& candidate : candidates) {
    Entry entry;
    entry.object = &candidate;
    entry.decision_id = read_text_field(candidate, "decision_id");
    entry.candidate_id = read_text_field(candidate, "candidate_id");
    const js::Value* value = candidate.find("candidate_value");
    if (value == nullptr || !value->is_number()) throw_invalid_argument("candidate_value is required");
    entry.candidate_value = value->as_number();
    decisions[entry.decision_id].push_back(std::move(entry));
  }
  const std::array operations{accel::AcceleratorOperation::CsrRowSoftmax};
  const accel::BackendSelection selection = detail::select_backend_for(backend, operations);
  if (candidates.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw_invalid_argument("choice-set candidates exceed the 32-bit offsets of the row softmax");
  }

  // Utilities pulled 15 % away from their decision's mean, then one softmax row per decision.
  std::vector<std::vector<double>> utilities;
  std::vector<std::uint32_t> offsets{0};
  std::vector<float> logits;
  logits.reserve(candidates.size());
  for (const auto& [decision, group] : decisions) {
    std::vector<double> u(group.size());
    double sum = 0.0;
    for (std::size_t i = 0; i < group.size(); ++i) {
      u[i] = candidate_utility(*group[i].object, monotone);
      sum = sum + u[i];
    }
    const double mean = sum / static_cast<double>(group.size());
    // The softmax runs in single precision: a logit beyond it is refused by what made it so. The pull
    // towards the mean carries one huge utility into its neighbours, so the candidate blamed is the
    // decision's largest (or not-a-number) utility.
    std::size_t largest = 0;
    for (std::size_t i = 1; i < u.size(); ++i) {
      if (std::isnan(u[largest])) break;
      if (std::isnan(u[i]) || std::abs(u[i]) > std::abs(u[largest])) largest = i;
    }
    for (std::size_t i = 0; i < u.size(); ++i) {
      double& v = u[i];
      v = v + 0.15 * (v - mean);
      const double logit = v / temperature;
      if (!(std::abs(v) <= max_logit)) {
        throw_invalid_argument("candidate '" + group[largest].candidate_id + "' of decision '" + decision +
                               "' has a utility beyond single precision: check its candidate_value and utility fields");
      }
      if (!(std::abs(logit) <= max_logit)) {
        throw_invalid_argument("temperature " + json::format_double(temperature) +
                               " is too small: the utilities divided by it leave single precision");
      }
      logits.push_back(static_cast<float>(logit));
    }
    offsets.push_back(static_cast<std::uint32_t>(logits.size()));
    utilities.push_back(std::move(u));
  }
  const std::vector<float> probabilities = detail::csr_row_softmax(selection, offsets, logits);

  ChoiceSetReport report;
  double choice_loss = 0.0;
  double uniform_loss = 0.0;
  std::vector<double> pair_p, pair_y;
  std::size_t d = 0;
  for (const auto& [decision, group] : decisions) {
    const std::vector<double>& u = utilities[d];
    const std::size_t first = offsets[d];
    const std::size_t m = group.size();
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < m && !chosen; ++i) {
      if (is_chosen(*group[i].object)) chosen = i;
    }
    if (chosen) {
      choice_loss = choice_loss + -std::log(std::max(static_cast<double>(probabilities[first + *chosen]), 1e-12));
      uniform_loss = uniform_loss + -std::log(1.0 / static_cast<double>(m));
      for (std::size_t i = 0; i < m; ++i) {
        pair_p.push_back(probabilities[first + i]);
        pair_y.push_back(i == *chosen ? 1.0 : 0.0);
      }
    }
    std::vector<std::optional<std::string>> nests(m);
    for (std::size_t i = 0; i < m; ++i) nests[i] = nest_of(*group[i].object);
    std::size_t best = 0;
    for (std::size_t i = 0; i < m; ++i) {
      const Entry& e = group[i];
      ChoicePredictionRow row{decision, e.candidate_id, e.candidate_value, u[i], probabilities[first + i], std::nullopt};
      if (nests[i]) row.nested_probability = nested_probability(u, nests, i);
      report.predictions.push_back(std::move(row));
      if (i > 0 && better(u[i], e.candidate_id, u[best], group[best].candidate_id)) best = i;
    }
    report.counterfactual_best.push_back(
        {decision, group[best].candidate_id, group[best].candidate_value, u[best], probabilities[first + best]});
    ++d;
  }
  if (uniform_loss > 0.0) {
    report.benchmark = {{"choice_set_log_loss", choice_loss},
                        {"independent_response_log_loss", uniform_loss},
                        {"log_loss_improvement", uniform_loss - choice_loss}};
  }
  if (!pair_p.empty()) {
    double squares = 0.0;
    for (std::size_t i = 0; i < pair_p.size(); ++i) squares = squares + (pair_p[i] - pair_y[i]) * (pair_p[i] - pair_y[i]);
    report.calibration = {{"brier", squares / static_cast<double>(pair_p.size())},
                          {"ece", expected_calibration_error(pair_p, pair_y)}};
  }
  report.metadata = {{"architecture", "choice_set_utility_softmax"},
                     {"backend_requested", selection.requested},
                     {"backend_selected", selection.selected},
                     {"candidate_candidate_attention", "false"},
                     {"counterfactual_scorer", "CounterfactualCandidateScorer"},
                     {"model_class", "ChoiceSetTransformer"},
                     {"nested_head", "NestedChoiceHead"},
                     {"temperature", plain_shortest_decimal(temperature)},
                     {"utility_head", "UtilityNet"}};
  return js::to_string(report);
}

}  // namespace vantrel::neural

// sequence_reference_path_viterbi_value and sequence_reference_path_posterior_mean_value: one
// series aligned with the points of a reference signal taken as hidden states, decoded as the best
// path or as the posterior-mean path.
#include <optional>
#include <string>
#include <vector>

#include <vantrel/forecasting/sequence/reference_path.hpp>
#include <vantrel/forecasting/sequence/sequence_json.hpp>

#include "frame/frame.h"
#include "sequence/json_arguments.h"
#include "sequence/sequence.h"

namespace vantrel::py::sequence {
namespace {

namespace engine = ::vantrel::forecasting;

using Decoder = engine::ReferencePathResult (*)(const engine::SequenceSeries&, const engine::ReferenceSignal&,
                                                const engine::ReferencePathConfig&);

std::string decode(Decoder decoder, const std::string& series_json, const std::string& reference_json,
                   const std::optional<std::string>& config_json) {
  const auto series = read_json_argument<engine::SequenceSeries>(series_json, "invalid sequence series");
  const auto reference = read_json_argument<engine::ReferenceSignal>(reference_json, "invalid reference signal");
  const engine::ReferencePathConfig config =
      config_json ? read_json_argument<engine::ReferencePathConfig>(*config_json, "invalid reference path config")
                  : engine::ReferencePathConfig{};
  const engine::ReferencePathResult result = without_gil([&] { return decoder(series, reference, config); });
  return result_json(result);
}

std::string viterbi(std::string series_json, std::string reference_json, std::optional<std::string> config_json) {
  return decode(&engine::sequence_reference_path_viterbi, series_json, reference_json, config_json);
}

std::string posterior_mean(std::string series_json, std::string reference_json,
                           std::optional<std::string> config_json) {
  return decode(&engine::sequence_reference_path_posterior_mean, series_json, reference_json, config_json);
}

std::vector<Arg> path_arguments() { return {arg("series_json"), arg("reference_json"), arg("config_json") = none}; }

const Function<&viterbi> viterbi_function("sequence_reference_path_viterbi_value", path_arguments());
const Function<&posterior_mean> posterior_mean_function("sequence_reference_path_posterior_mean_value",
                                                        path_arguments());

}  // namespace

const FunctionDef& sequence_reference_path_viterbi_value = viterbi_function;
const FunctionDef& sequence_reference_path_posterior_mean_value = posterior_mean_function;

}  // namespace vantrel::py::sequence

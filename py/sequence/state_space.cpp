// sequence_validate_value and sequence_state_space_value: a frame of sequences checked series by
// series, and one series tracked along a reference signal by a Kalman filter, an unscented filter,
// a smoother or the continuation over the rows without targets.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/forecasting/sequence/sequence_json.hpp>
#include <vantrel/forecasting/sequence/state_space.hpp>

#include "frame/frame.h"
#include "sequence/json_arguments.h"
#include "sequence/sequence.h"

namespace vantrel::py::sequence {
namespace {

namespace engine = ::vantrel::forecasting;

struct SeriesSummary {
  std::size_t known_prefix_rows = 0;
  std::vector<std::string> prediction_row_ids;
  std::string series_id;
};

std::string validate(std::string frame_json) {
  const auto frame = read_json_argument<engine::SequenceFrame>(frame_json, "invalid sequence frame");
  std::vector<SeriesSummary> summaries = without_gil([&] {
    engine::sequence_validate(frame);
    std::vector<SeriesSummary> out;
    out.reserve(frame.series.size());
    for (const engine::SequenceSeries& series : frame.series) {
      SeriesSummary summary;
      summary.known_prefix_rows = engine::validate_sequence_series(series);
      summary.prediction_row_ids = engine::sequence_prediction_row_ids(series);
      summary.series_id = series.series_id;
      out.push_back(std::move(summary));
    }
    return out;
  });
  // A plain object: keys in sorted order.
  return write_json_result([&](json::Writer& w) {
    w.begin_object();
    w.key("series");
    w.begin_array();
    for (const SeriesSummary& summary : summaries) {
      w.begin_object();
      w.key("known_prefix_rows");
      w.write_integer(static_cast<std::uint64_t>(summary.known_prefix_rows));
      w.key("prediction_row_ids");
      w.begin_array();
      for (const std::string& id : summary.prediction_row_ids) w.write_string(id);
      w.end_array();
      w.key("series_id");
      w.write_string(summary.series_id);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  });
}

const Function<&validate> validate_function("sequence_validate_value", {arg("frame_json")});

std::string state_space(std::string series_json, std::string reference_json, std::optional<std::string> config_json,
                        std::string method) {
  const auto series = read_json_argument<engine::SequenceSeries>(series_json, "invalid sequence series");
  const auto reference = read_json_argument<engine::ReferenceSignal>(reference_json, "invalid reference signal");
  const engine::SequenceStateSpaceConfig config =
      config_json ? read_json_argument<engine::SequenceStateSpaceConfig>(*config_json, "invalid state-space config")
                  : engine::SequenceStateSpaceConfig{};
  const std::string lowered = ascii_lower(method);
  const engine::SequenceStateSpaceResult result = without_gil([&] {
    return engine::sequence_state_space(engine::parse_sequence_state_space_method(lowered), series, reference, config);
  });
  return result_json(result);
}

const Function<&state_space> state_space_function(
    "sequence_state_space_value",
    {arg("series_json"), arg("reference_json"), arg("config_json") = none, arg("method") = "ekf"});

}  // namespace

const FunctionDef& sequence_validate_value = validate_function;
const FunctionDef& sequence_state_space_value = state_space_function;

}  // namespace vantrel::py::sequence

// sequence_blend_value: the row predictions of several candidates combined into one per row, with
// the caller's weights or weights derived from validation actuals.
#include <optional>
#include <string>
#include <vector>

#include <vantrel/forecasting/sequence/blending.hpp>
#include <vantrel/forecasting/sequence/sequence_json.hpp>

#include "frame/frame.h"
#include "sequence/json_arguments.h"
#include "sequence/sequence.h"

namespace vantrel::py::sequence {
namespace {

namespace engine = ::vantrel::forecasting;

enum class BlendMode { Fixed, ValidationDerived, Constrained };

std::optional<BlendMode> blend_mode(const std::string& lowered) {
  if (lowered == "fixed") return BlendMode::Fixed;
  if (lowered == "validation" || lowered == "validation_derived") return BlendMode::ValidationDerived;
  if (lowered == "constrained" || lowered == "nonnegative" || lowered == "constrained_nonnegative_linear_blend") {
    return BlendMode::Constrained;
  }
  return std::nullopt;
}

std::string blend(std::string candidates_json, std::optional<std::string> weights_json,
                  std::optional<std::string> actuals_json, std::string mode) {
  const auto candidates =
      read_json_argument<std::vector<engine::SequenceCandidate>>(candidates_json, "invalid sequence candidates");
  const std::string lowered = ascii_lower(mode);
  const std::optional<BlendMode> chosen = blend_mode(lowered);
  if (!chosen) throw value_error_from_string("unknown sequence blend mode " + quoted_option_text(lowered));

  engine::SequenceBlendWeights weights;
  if (*chosen == BlendMode::Fixed) {
    if (!weights_json) throw value_error_from_literal("fixed sequence blending requires weights_json");
    weights = read_json_argument<engine::SequenceBlendWeights>(*weights_json, "invalid blend weights");
    engine::validate_blend_weights(weights);
  } else {
    if (!actuals_json) throw value_error_from_literal("validation-derived sequence blending requires actuals_json");
    const auto actuals =
        read_json_argument<std::vector<engine::SequenceCandidatePrediction>>(*actuals_json, "invalid sequence actuals");
    weights = without_gil([&] {
      return *chosen == BlendMode::Constrained ? engine::constrained_nonnegative_blend_weights(candidates, actuals)
                                               : engine::validation_derived_blend_weights(candidates, actuals);
    });
  }
  const std::vector<engine::SequenceCandidatePrediction> blended =
      without_gil([&] { return engine::apply_sequence_blend(weights, candidates); });

  // A plain object: keys in sorted order, also inside every prediction.
  return write_json_result([&](json::Writer& w) {
    w.begin_object();
    w.key("predictions");
    w.begin_array();
    for (const engine::SequenceCandidatePrediction& row : blended) {
      w.begin_object();
      w.key("row_id");
      w.write_string(row.row_id);
      w.key("series_id");
      w.write_string(row.series_id);
      w.key("value");
      w.write_double(row.value);
      w.end_object();
    }
    w.end_array();
    w.key("weights");
    json::Codec<engine::SequenceBlendWeights>::write(w, weights);
    w.end_object();
  });
}

const Function<&blend> blend_function(
    "sequence_blend_value",
    {arg("candidates_json"), arg("weights_json") = none, arg("actuals_json") = none, arg("mode") = "fixed"});

}  // namespace

const FunctionDef& sequence_blend_value = blend_function;

}  // namespace vantrel::py::sequence

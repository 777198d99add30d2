// Out-of-fold meta-training: a fold turned into candidate rows, such rows checked for leakage and
// completeness, and group predictions summarised per group.
#include <map>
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

std::string generate_rows(std::string fold_json) {
  const auto fold = read_json_argument<engine::SequenceOofFold>(fold_json, "invalid OOF fold");
  const std::vector<engine::SequenceOofCandidateRow> rows =
      without_gil([&] { return engine::sequence_generate_group_oof_candidate_rows(fold); });
  return result_json(rows);
}

void validate_rows(std::string rows_json) {
  const auto rows = read_json_argument<std::vector<engine::SequenceOofCandidateRow>>(rows_json, "invalid OOF rows");
  without_gil([&] { engine::sequence_validate_oof_meta_training(rows); });
}

std::string error_summary(std::string rows_json) {
  const auto rows =
      read_json_argument<std::vector<engine::SequenceGroupPrediction>>(rows_json, "invalid group prediction rows");
  const std::map<std::string, engine::SequenceGroupErrorSummary> summary =
      without_gil([&] { return engine::sequence_group_error_summary(rows); });
  return result_json(summary);
}

const Function<&generate_rows> generate_rows_function("sequence_generate_group_oof_candidate_rows_value",
                                                      {arg("fold_json")});
const Function<&validate_rows> validate_rows_function("sequence_validate_oof_meta_training_value",
                                                      {arg("rows_json")});
const Function<&error_summary> error_summary_function("sequence_group_error_summary_value", {arg("rows_json")});

}  // namespace

const FunctionDef& sequence_generate_group_oof_candidate_rows_value = generate_rows_function;
const FunctionDef& sequence_validate_oof_meta_training_value = validate_rows_function;
const FunctionDef& sequence_group_error_summary_value = error_summary_function;

}  // namespace vantrel::py::sequence

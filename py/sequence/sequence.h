// The sequence functions (validation, state-space tracking, reference paths, blending, out-of-fold
// meta-training) and the conditional-flow and diffusion-scenario functions, referenced by the
// registration table.
#pragma once

#include "frame/function_def.h"

namespace vantrel::py::sequence {

extern const FunctionDef& sequence_validate_value;
extern const FunctionDef& sequence_state_space_value;
extern const FunctionDef& sequence_reference_path_viterbi_value;
extern const FunctionDef& sequence_reference_path_posterior_mean_value;
extern const FunctionDef& sequence_blend_value;
extern const FunctionDef& sequence_validate_oof_meta_training_value;
extern const FunctionDef& sequence_generate_group_oof_candidate_rows_value;
extern const FunctionDef& sequence_group_error_summary_value;

extern const FunctionDef& prob_conditional_flow_fit_value;
extern const FunctionDef& prob_conditional_flow_predict_value;
extern const FunctionDef& prob_diffusion_scenario_generate_value;

}  // namespace vantrel::py::sequence

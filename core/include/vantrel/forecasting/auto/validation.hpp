#pragma once

// Candidate validation over origins: every active candidate that suits the data is built afresh,
// fitted on each origin's training frame, asked for the origin's window and scored against the
// held-out rows, overall, per horizon and per series; each score is the mean over the origins.
// Candidates run in parallel; the table comes back in candidate-table order whatever the
// scheduling. Failures throw core::ModelError (invalid input).

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vantrel/forecasting/auto/options.hpp"
#include "vantrel/forecasting/gating/validation_weights.hpp"
#include "vantrel/forecasting/result.hpp"

namespace vantrel::forecasting {

// What every candidate's validation reads.
struct AutoValidationContext {
  const ForecastFrame& frame;
  const AutoForecastOptions& plan;
  std::span<const ValidationOrigin> origins;
  bool nonnegative = false;  // every target of the frame is >= 0: forecasts are clipped at 0
};

// The rows of one candidate (overall, per horizon 1.., per series when the frame has two or more),
// or nothing when the candidate does not suit the data. A failure inside an origin becomes "auto
// forecast candidate {} failed validation: {}" with the underlying error's display text.
std::optional<std::vector<ValidationScore>> validate_auto_candidate(const AutoValidationContext& context,
                                                                    std::string_view candidate);

// Every active candidate of the plan, in parallel; the rows of those not skipped, candidate after
// candidate in table order. The lowest failing candidate's error is reported.
std::vector<ValidationScore> validate_auto_candidates(const ForecastFrame& frame, const AutoForecastOptions& plan,
                                                      std::span<const ValidationOrigin> origins, bool nonnegative);

// Every mean above 0 kept, every other (NaN included) made 0.
std::vector<ForecastPrediction> clip_negative_means(std::vector<ForecastPrediction> predictions);

}  // namespace vantrel::forecasting

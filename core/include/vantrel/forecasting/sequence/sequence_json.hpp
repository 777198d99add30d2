#pragma once

// JSON forms of the sequence records and results, declared once: with this header the records read
// with json::from_text<T> (an object, keys in any order, unknown keys skipped, "missing field `{}`",
// "duplicate field `{}`", wrong types naming "struct SequenceSeries" and the like; optional numbers
// may be missing or null; or an array of the fields in declaration order, null for an absent
// optional) and write with json::to_string (keys in declaration order, absent values and non-finite
// numbers as null). The declaration order is the order of the array form, so it is part of the
// format and may differ from the order of the struct's members.

#include "vantrel/forecasting/sequence/blending.hpp"
#include "vantrel/forecasting/sequence/records.hpp"
#include "vantrel/forecasting/sequence/reference_path.hpp"
#include "vantrel/forecasting/sequence/state_space.hpp"
#include "vantrel/json/record.hpp"

namespace vantrel::forecasting {

inline const auto& json_description(json::type_tag<SequenceRow>) {
  using R = SequenceRow;
  static const auto d = json::record<R>(
      "SequenceRow", json::required("row_id", &R::row_id), json::required("position", &R::position),
      json::optional("target", &R::target), json::optional("reference_axis", &R::reference_axis),
      json::optional("reference_signal", &R::reference_signal), json::optional("auxiliary_rate", &R::auxiliary_rate));
  return d;
}

inline const auto& json_description(json::type_tag<SequenceSeries>) {
  static const auto d = json::record<SequenceSeries>("SequenceSeries",
                                                     json::required("series_id", &SequenceSeries::series_id),
                                                     json::required("rows", &SequenceSeries::rows));
  return d;
}

inline const auto& json_description(json::type_tag<SequenceFrame>) {
  static const auto d = json::record<SequenceFrame>("SequenceFrame", json::required("series", &SequenceFrame::series));
  return d;
}

inline const auto& json_description(json::type_tag<ReferenceSignal>) {
  static const auto d = json::record<ReferenceSignal>("ReferenceSignal", json::required("axis", &ReferenceSignal::axis),
                                                      json::required("signal", &ReferenceSignal::signal));
  return d;
}

inline const auto& json_description(json::type_tag<SequenceStateSpaceConfig>) {
  using C = SequenceStateSpaceConfig;
  static const auto d = json::record<C>(
      "SequenceStateSpaceConfig", json::required("initial_axis_variance", &C::initial_axis_variance),
      json::required("initial_rate_variance", &C::initial_rate_variance),
      json::required("axis_process_variance", &C::axis_process_variance),
      json::required("rate_process_variance", &C::rate_process_variance),
      json::required("signal_observation_variance", &C::signal_observation_variance),
      json::optional("rate_observation_variance", &C::rate_observation_variance),
      json::required("sigma_point_alpha", &C::sigma_point_alpha), json::required("sigma_point_beta", &C::sigma_point_beta),
      json::required("sigma_point_kappa", &C::sigma_point_kappa));
  return d;
}

inline const auto& json_description(json::type_tag<ReferencePathConfig>) {
  using C = ReferencePathConfig;
  static const auto d = json::record<C>(
      "ReferencePathConfig", json::required("emission_scale", &C::emission_scale),
      json::required("student_t_df", &C::student_t_df), json::required("transition_penalty", &C::transition_penalty),
      json::required("smoothness_penalty", &C::smoothness_penalty), json::optional("start_axis", &C::start_axis),
      json::required("start_penalty", &C::start_penalty));
  return d;
}

inline const auto& json_description(json::type_tag<SequenceCandidatePrediction>) {
  using P = SequenceCandidatePrediction;
  static const auto d = json::record<P>("SequenceCandidatePrediction", json::required("series_id", &P::series_id),
                                        json::required("row_id", &P::row_id), json::required("value", &P::value));
  return d;
}

inline const auto& json_description(json::type_tag<SequenceCandidate>) {
  static const auto d = json::record<SequenceCandidate>("SequenceCandidate",
                                                        json::required("name", &SequenceCandidate::name),
                                                        json::required("predictions", &SequenceCandidate::predictions));
  return d;
}

inline const auto& json_description(json::type_tag<SequenceGroupPrediction>) {
  using P = SequenceGroupPrediction;
  static const auto d = json::record<P>("SequenceGroupPrediction", json::required("group_id", &P::group_id),
                                        json::required("row_id", &P::row_id), json::required("actual", &P::actual),
                                        json::required("prediction", &P::prediction));
  return d;
}

inline const auto& json_description(json::type_tag<SequenceOofFold>) {
  using F = SequenceOofFold;
  static const auto d = json::record<F>(
      "SequenceOofFold", json::required("validation_group_id", &F::validation_group_id),
      json::required("train_group_ids", &F::train_group_ids), json::required("actuals", &F::actuals),
      json::required("candidates", &F::candidates));
  return d;
}

inline const auto& json_description(json::type_tag<SequenceOofCandidateRow>) {
  using R = SequenceOofCandidateRow;
  static const auto d = json::record<R>(
      "SequenceOofCandidateRow", json::required("group_id", &R::group_id), json::required("row_id", &R::row_id),
      json::required("actual", &R::actual), json::required("candidate_predictions", &R::candidate_predictions),
      json::required("train_group_ids", &R::train_group_ids));
  return d;
}

inline const auto& json_description(json::type_tag<SequenceStateSpacePoint>) {
  using P = SequenceStateSpacePoint;
  static const auto d = json::record<P>(
      "SequenceStateSpacePoint", json::required("row_id", &P::row_id), json::required("position", &P::position),
      json::optional("observed", &P::observed), json::required("predicted_axis", &P::predicted_axis),
      json::required("predicted_rate", &P::predicted_rate), json::required("predicted_signal", &P::predicted_signal),
      json::required("covariance", &P::covariance), json::optional("innovation", &P::innovation),
      json::optional("innovation_variance", &P::innovation_variance));
  return d;
}

inline const auto& json_description(json::type_tag<SequenceStateSpaceResult>) {
  using R = SequenceStateSpaceResult;
  static const auto d = json::record<R>("SequenceStateSpaceResult", json::required("points", &R::points),
                                        json::required("log_likelihood", &R::log_likelihood));
  return d;
}

inline const auto& json_description(json::type_tag<ReferencePathPoint>) {
  using P = ReferencePathPoint;
  static const auto d = json::record<P>("ReferencePathPoint", json::required("row_id", &P::row_id),
                                        json::required("position", &P::position), json::required("axis", &P::axis),
                                        json::required("signal", &P::signal));
  return d;
}

inline const auto& json_description(json::type_tag<ReferencePathResult>) {
  using R = ReferencePathResult;
  static const auto d = json::record<R>("ReferencePathResult", json::required("points", &R::points),
                                        json::required("score", &R::score));
  return d;
}

inline const auto& json_description(json::type_tag<SequenceGroupErrorSummary>) {
  using S = SequenceGroupErrorSummary;
  static const auto d = json::record<S>("SequenceGroupErrorSummary", json::required("count", &S::count),
                                        json::required("rmse", &S::rmse), json::required("mae", &S::mae));
  return d;
}

}  // namespace vantrel::forecasting

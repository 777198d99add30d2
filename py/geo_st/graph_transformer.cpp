// PaperGraphTransformerForecaster: the five-profile graph transformer, its reports and intervals,
// checkpointed training and the shard rounds and shard files that let several workers train it.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <vantrel/geo_st/error.hpp>
#include <vantrel/geo_st/graph_transformer/artifacts.hpp>
#include <vantrel/geo_st/graph_transformer/config.hpp>
#include <vantrel/geo_st/graph_transformer/conformal.hpp>
#include <vantrel/geo_st/graph_transformer/prediction.hpp>
#include <vantrel/geo_st/graph_transformer/training/fit_driver.hpp>
#include <vantrel/geo_st/graph_transformer/training/shard_pairs.hpp>
#include <vantrel/geo_st/graph_transformer/training/shard_rounds.hpp>
#include <vantrel/geo_st/graph_transformer/views.hpp>

#include "geo_st/geo_st.h"
#include "geo_st/model_methods.h"

namespace vantrel::py::geo_st {
namespace graph_transformer_binding {
namespace {

namespace gs = vantrel::geo_st;
using M = gs::PaperGraphTransformerForecaster;

// The profile name is the caller's own word, so its refusal carries no frame prefix; it is checked
// before the backend is resolved and before the options are.
gs::GraphTransformerProfile profile_named(const std::string& profile) {
  try {
    return gs::parse_graph_transformer_profile(profile);
  } catch (const gs::GeoStError& error) {
    throw value_error_from_string(error.message());
  }
}

M make_graph_transformer(const std::string& profile, std::uint64_t lookback, std::uint64_t hidden_size,
                         std::uint64_t attention_heads, std::uint64_t graph_order, std::uint64_t experts,
                         std::uint64_t periodicity, std::uint64_t recent_window, std::uint64_t epochs,
                         double learning_rate, double weight_decay, std::uint64_t batch_size,
                         std::optional<std::string> backend) {
  gs::GraphTransformerProfile kind = profile_named(profile);
  gs::ComputeBackendSelection selection = resolve_backend(backend, gs::graph_transformer_operations);
  return gs::new_paper_graph_transformer_forecaster(
      gs::PaperGraphTransformerConfig{kind, lookback, hidden_size, attention_heads, graph_order, experts, periodicity,
                                      recent_window, epochs, learning_rate, weight_decay, batch_size,
                                      std::move(selection)});
}

// With a path this is the checkpointed fit: resumed from a matching checkpoint, never from the
// model's current state.
void fit_checkpointed(M& model, const gs::GraphTemporalFrame& frame, TextPath checkpoint_path) {
  gs::GraphTransformerFitOptions options;
  options.checkpoint_path = checkpoint_path.string();
  without_gil([&] { gs::fit_paper_graph_transformer(model, frame, std::move(options)); });
}

void fit_model(M& model, const gs::GraphTemporalFrame& frame, std::optional<TextPath> checkpoint_path) {
  if (checkpoint_path) return fit_checkpointed(model, frame, std::move(*checkpoint_path));
  without_gil([&] { gs::fit_graph_transformer_plain(model, frame); });
}

std::tuple<std::uint64_t, Rows> historical_fits(const M& model) {
  auto [first, rows] = without_gil([&] { return gs::compute_historical_fits(model); });
  return {first, std::move(rows)};
}

std::string architecture_json(const M& model) {
  return gs::architecture_report_json(gs::build_architecture_report(model));
}

std::string parameter_inventory_json(const M& model) {
  return gs::parameter_inventory_json(gs::build_parameter_inventory(model));
}

std::string memory_telemetry_json(const M& model) {
  return gs::memory_telemetry_json(gs::build_memory_telemetry(model));
}

std::string edge_diagnostics_json(const M& model) {
  return gs::edge_diagnostics_json(gs::build_edge_diagnostics(model));
}

std::string predict_conformal_json(const M& model, std::uint64_t horizon, gs::CalibrationArray calibration_actual,
                                   gs::CalibrationArray calibration_median, double alpha) {
  return without_gil([&] {
    return gs::conformal_forecast_json(
        gs::predict_with_conformal_intervals(model, horizon, calibration_actual, calibration_median, alpha));
  });
}

// The normalisation pair is the caller's own mistake, refused without a prefix before the lock is
// released; the engine does everything else.
std::string fit_shard_round(M& model, const gs::GraphTemporalFrame& frame, TextPath shared_state_path,
                            TextPath checkpoint_path, std::string identity_json, double objective_weight,
                            std::string phase, std::optional<double> normalization_mean,
                            std::optional<double> normalization_scale) {
  if (normalization_mean.has_value() != normalization_scale.has_value()) {
    throw value_error_from_literal("normalization_mean and normalization_scale must be supplied together");
  }
  std::optional<std::string> checkpoint = checkpoint_path.string();
  return without_gil([&] {
    return gs::fit_lsttn_shard_round(model, frame, shared_state_path.string(), checkpoint, identity_json,
                                     objective_weight, phase, normalization_mean, normalization_scale);
  });
}

void prepare_shard_warm_start(M& model, std::string identity_json) {
  without_gil([&] { gs::prepare_lsttn_warm_start(model, identity_json); });
}

std::string reduce_shard_rounds(std::vector<std::string> rounds, std::uint64_t expected_base_hash) {
  return gs::reduce_lsttn_shared_rounds(rounds, expected_base_hash);
}

void save_shard_pair(const M& model, TextPath local_path, TextPath shared_path, TextPath manifest_path) {
  gs::save_lsttn_shard_pair(model, local_path.string(), shared_path.string(), manifest_path.string());
}

M load_shard(TextPath local_path, TextPath shared_state_path) {
  return gs::load_lsttn_shard(local_path.string(), shared_state_path.string());
}

M load_shard_pair(TextPath local_path, TextPath shared_path, TextPath manifest_path) {
  return gs::load_lsttn_shard_pair(local_path.string(), shared_path.string(), manifest_path.string());
}

const Class<M> graph_transformer_class =
    Class<M>("PaperGraphTransformerForecaster")
        .subclassable()
        .constructor<&make_graph_transformer>(
            {arg("profile"), arg("lookback") = 12, arg("hidden_size") = 16, arg("attention_heads") = 4,
             arg("graph_order") = 2, arg("experts") = 4, arg("periodicity") = 24, arg("recent_window") = 12,
             arg("epochs") = 80, arg("learning_rate") = 0.01, arg("weight_decay") = spelled("0.00001", 0.00001),
             arg("batch_size") = 32, arg("backend") = none})
        .method<&fit_model>("fit", {arg("frame"), arg("checkpoint_path") = none})
        .method<&fit_checkpointed>("fit_checkpointed", {arg("frame"), arg("checkpoint_path")})
        .method<&fit_shard_round>("fit_shard_round",
                                  {arg("frame"), arg("shared_state_path"), arg("checkpoint_path"), arg("identity_json"),
                                   arg("objective_weight"), arg("phase") = "supervised",
                                   arg("normalization_mean") = none, arg("normalization_scale") = none})
        .method<&prepare_shard_warm_start>("prepare_shard_warm_start", {arg("identity_json")})
        .static_method<&reduce_shard_rounds>("reduce_shard_rounds", {arg("rounds"), arg("expected_base_hash")})
        .method<&predict<M, &gs::predict_paper_graph_transformer>>("predict", {arg("horizon")})
        .method<&predict<M, &gs::predict_owned_nodes>>("predict_owned", {arg("horizon")})
        .method<&predict<M, &gs::predict_median_forecast>>("predict_median", {arg("horizon")})
        .method<&predict_conformal_json>("predict_conformal_json", {arg("horizon"), arg("calibration_actual"),
                                                                    arg("calibration_median"), arg("alpha") = 0.1})
        .method<&historical_fits>("historical_fits")
        .method<&score<M, &gs::score_paper_graph_transformer>>("score", {arg("actual")})
        .method<&save<M, &gs::save_paper_graph_transformer_forecaster>>("save", {arg("path")})
        .method<&save<M, &gs::save_lsttn_local>>("save_local", {arg("path")})
        .method<&save_shard_pair>("save_shard_pair", {arg("local_path"), arg("shared_path"), arg("manifest_path")})
        .class_method<&load<M, &gs::load_paper_graph_transformer_forecaster>>("load", {arg("path")})
        .class_method<&load_shard>("load_shard", {arg("local_path"), arg("shared_state_path")})
        .class_method<&load_shard_pair>("load_shard_pair",
                                        {arg("local_path"), arg("shared_path"), arg("manifest_path")})
        .method<&gs::write_paper_graph_transformer_forecaster_json>("to_json")
        .class_method<&from_json<M, &gs::read_paper_graph_transformer_forecaster_json>>("from_json", {arg("value")})
        .method<&gs::paper_graph_transformer_backend_name>("backend")
        .method<&architecture_json>("architecture_json")
        .method<&parameter_inventory_json>("parameter_inventory_json")
        .method<&memory_telemetry_json>("memory_telemetry_json")
        .method<&edge_diagnostics_json>("edge_diagnostics_json");

}  // namespace
}  // namespace graph_transformer_binding

const ClassDef& paper_graph_transformer_forecaster = graph_transformer_binding::graph_transformer_class;

}  // namespace vantrel::py::geo_st

#include "graph_artifacts/shared_records.hpp"
#include "vantrel/geo_st/graph_artifacts.hpp"

namespace vantrel::geo_st {

static const auto& json_description(js::type_tag<DcrnnConfig>) {
  using C = DcrnnConfig;
  static const auto d = js::record<C>(
      "DcrnnConfig", js::required<SizeCodec>("diffusion_steps", &C::diffusion_steps),
      js::required<SizeCodec>("hidden_size", &C::hidden_size), js::required<SizeCodec>("epochs", &C::epochs),
      js::required("learning_rate", &C::learning_rate),
      js::required("teacher_forcing_start", &C::teacher_forcing_start),
      js::required("teacher_forcing_end", &C::teacher_forcing_end), js::required("ridge", &C::ridge),
      // Absent: the reading machine's default selection (the member's default).
      js::defaulted<BackendCodec>("backend", &C::backend));
  return d;
}

static const auto& json_description(js::type_tag<DcrnnForecaster>) {
  using M = DcrnnForecaster;
  static const auto d = js::record<M>(
      "DcrnnForecaster", js::required("config", &M::config), js::required("node_ids", &M::node_ids),
      js::required("frequency", &M::frequency), js::required<SizeCodec>("horizon", &M::horizon),
      js::optional("adjacency", &M::adjacency), js::optional("reverse_adjacency", &M::reverse_adjacency),
      js::required("weights", &M::weights), js::required("intercepts", &M::intercepts),
      js::required("encoder_weights", &M::encoder_weights), js::required("recurrent_weights", &M::recurrent_weights),
      js::required("history", &M::history), js::required("target_mean", &M::target_mean),
      js::required("target_scale", &M::target_scale));
  return d;
}

namespace {

void check_dcrnn_numbers(const DcrnnForecaster& model) {
  FiniteFields()
      .value(model.config.learning_rate, "config.learning_rate")
      .value(model.config.teacher_forcing_start, "config.teacher_forcing_start")
      .value(model.config.teacher_forcing_end, "config.teacher_forcing_end")
      .value(model.config.ridge, "config.ridge")
      .graph(model.adjacency, "adjacency")
      .graph(model.reverse_adjacency, "reverse_adjacency")
      .rows(model.weights, "weights")
      .values(model.intercepts, "intercepts")
      .rows(model.encoder_weights, "encoder_weights")
      .rows(model.recurrent_weights, "recurrent_weights")
      .rows(model.history, "history")
      .value(model.target_mean, "target_mean")
      .value(model.target_scale, "target_scale");
}

std::string dcrnn_text(const DcrnnForecaster& model, js::Layout layout) {
  check_dcrnn_numbers(model);
  return record_text(model, layout);
}

}  // namespace

std::string write_dcrnn_forecaster_json(const DcrnnForecaster& model) { return dcrnn_text(model, js::Layout::Compact); }

DcrnnForecaster read_dcrnn_forecaster_json(std::string_view text) {
  return read_model_record<DcrnnForecaster>(text, dcrnn_operations);
}

void save_dcrnn_forecaster(const DcrnnForecaster& model, const std::string& path) {
  check_dcrnn_numbers(model);
  save_record(path, model);
}

DcrnnForecaster load_dcrnn_forecaster(const std::string& path) { return read_dcrnn_forecaster_json(load_text(path)); }

}  // namespace vantrel::geo_st

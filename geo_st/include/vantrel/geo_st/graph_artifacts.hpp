#pragma once

// JSON artifacts of the baseline graph forecasters. Each model record is its own artifact: keys in
// declaration order, compact text for to_json, two-space indented files for save. Reading takes
// keys in any order, skips undeclared keys, refuses repeated ones and also takes a record as the
// array of its values; failures are the Serialization case with the reader's message and
// position. A record is returned as stored, except its backend, which is resolved again on this
// machine (a backend it lacks runs on the CPU, the request kept). Writing refuses a record that
// holds a non-finite number, since its text could not be read back. Saves are atomic.

#include <string>
#include <string_view>

#include "vantrel/geo_st/dcrnn.hpp"
#include "vantrel/geo_st/delay_graph.hpp"
#include "vantrel/geo_st/graph_wavenet.hpp"
#include "vantrel/geo_st/staeformer.hpp"

namespace vantrel::geo_st {

std::string write_dcrnn_forecaster_json(const DcrnnForecaster& model);
DcrnnForecaster read_dcrnn_forecaster_json(std::string_view text);
void save_dcrnn_forecaster(const DcrnnForecaster& model, const std::string& path);
DcrnnForecaster load_dcrnn_forecaster(const std::string& path);

std::string write_staeformer_forecaster_json(const STAEformerForecaster& model);
STAEformerForecaster read_staeformer_forecaster_json(std::string_view text);
void save_staeformer_forecaster(const STAEformerForecaster& model, const std::string& path);
STAEformerForecaster load_staeformer_forecaster(const std::string& path);

std::string write_graph_wavenet_forecaster_json(const GraphWaveNetForecaster& model);
GraphWaveNetForecaster read_graph_wavenet_forecaster_json(std::string_view text);
void save_graph_wavenet_forecaster(const GraphWaveNetForecaster& model, const std::string& path);
GraphWaveNetForecaster load_graph_wavenet_forecaster(const std::string& path);

std::string write_delay_aware_graph_transformer_json(const DelayAwareGraphTransformer& model);
DelayAwareGraphTransformer read_delay_aware_graph_transformer_json(std::string_view text);
void save_delay_aware_graph_transformer(const DelayAwareGraphTransformer& model, const std::string& path);
DelayAwareGraphTransformer load_delay_aware_graph_transformer(const std::string& path);

}  // namespace vantrel::geo_st

// The spatio-temporal graph family: the graph temporal frame, the baseline graph forecasters, the
// market panel frame and forecaster, and the backend listing, referenced by the registration table.
#pragma once

#include "frame/class_def.h"
#include "frame/function_def.h"

namespace vantrel::py::geo_st {

extern const ClassDef& graph_temporal_frame;
extern const ClassDef& dcrnn_forecaster;
extern const ClassDef& staeformer_forecaster;
extern const ClassDef& graph_wavenet_forecaster;
extern const ClassDef& propagation_delay_graph_forecaster;
extern const ClassDef& paper_graph_transformer_forecaster;
extern const ClassDef& market_panel_frame;
extern const ClassDef& market_structure_forecaster;

extern const FunctionDef& graph_st_available_backends_value;

}  // namespace vantrel::py::geo_st

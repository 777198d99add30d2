#include "module/manifest.h"

#include "frame/binding.h"
#include "frame/errors.h"

namespace vantrel::py::module {
namespace {

// Returned byte for byte: "[" alone on the first line, one compact entry per line indented by two
// blanks, "]" on the last line and no newline at the end.
constexpr const char kManifest[] =
    "[\n"
    R"(  {"key":"models.vantrel_regressor","tier":"stable","backend":"native_engine","task":"regression","artifact_version":2,"dependencies":[],"evidence_level":"real_data"},)" "\n"
    R"(  {"key":"models.vantrel_classifier","tier":"stable","backend":"native_engine","task":"classification","artifact_version":2,"dependencies":[],"evidence_level":"real_data"},)" "\n"
    R"(  {"key":"models.vantrel_ranker","tier":"stable","backend":"native_engine","task":"ranking","artifact_version":2,"dependencies":[],"evidence_level":"real_data"},)" "\n"
    R"(  {"key":"forecasting.auto_forecaster","tier":"stable","backend":"native_engine","task":"forecasting","artifact_version":2,"dependencies":[],"evidence_level":"real_data"},)" "\n"
    R"(  {"key":"forecasting.vantrel_lag","tier":"stable","backend":"native_engine","task":"forecasting","artifact_version":2,"dependencies":[],"evidence_level":"real_data"},)" "\n"
    R"(  {"key":"graph.dcrnn","tier":"experimental","backend":"python_orchestration","task":"forecasting","artifact_version":2,"dependencies":["torch"],"evidence_level":"experimental_only"},)" "\n"
    R"(  {"key":"geo.nngp","tier":"supported","backend":"python_orchestration","task":"regression","artifact_version":2,"dependencies":[],"evidence_level":"synthetic"},)" "\n"
    R"(  {"key":"geo.residual_nngp","tier":"supported","backend":"python_orchestration","task":"regression","artifact_version":2,"dependencies":[],"evidence_level":"synthetic"},)" "\n"
    R"(  {"key":"geo.spatial_lag","tier":"supported","backend":"python_orchestration","task":"regression","artifact_version":2,"dependencies":["libpysal","spreg"],"evidence_level":"synthetic"},)" "\n"
    R"(  {"key":"geo.spatial_error","tier":"supported","backend":"python_orchestration","task":"regression","artifact_version":2,"dependencies":["libpysal","spreg"],"evidence_level":"synthetic"},)" "\n"
    R"(  {"key":"geo.spatial_durbin","tier":"supported","backend":"python_orchestration","task":"regression","artifact_version":2,"dependencies":["libpysal","spreg"],"evidence_level":"synthetic"},)" "\n"
    R"(  {"key":"causal.synthetic_did","tier":"supported","backend":"python_orchestration","task":"causal_panel","artifact_version":2,"dependencies":[],"evidence_level":"synthetic"},)" "\n"
    R"(  {"key":"causal.geo_lift_design","tier":"supported","backend":"python_orchestration","task":"causal_panel","artifact_version":2,"dependencies":[],"evidence_level":"synthetic"},)" "\n"
    R"(  {"key":"causal.spatial_placebo","tier":"supported","backend":"python_orchestration","task":"causal_panel","artifact_version":2,"dependencies":[],"evidence_level":"synthetic"},)" "\n"
    R"(  {"key":"prob.conformal_interval","tier":"supported","backend":"python_orchestration","task":"regression","artifact_version":2,"dependencies":[],"evidence_level":"synthetic"},)" "\n"
    R"(  {"key":"prob.spatial_conformal","tier":"supported","backend":"python_orchestration","task":"regression","artifact_version":2,"dependencies":[],"evidence_level":"synthetic"})" "\n"
    "]";

// A new string on every call. The text is fixed, so failing to build it can only mean that memory
// ran out: the interpreter's error is printed and the call ends in the panic exception.
Ref manifest_text() {
  PyObject* text = PyUnicode_FromStringAndSize(kManifest, sizeof(kManifest) - 1);
  if (text == nullptr) {
    if (PyErr_Occurred() != nullptr) PyErr_Print();
    throw panic_from_string("model_manifest_json could not create its result string");
  }
  return Ref::steal(text);
}

const FunctionNoArgs<&manifest_text> manifest_function("model_manifest_json");

}  // namespace

const FunctionDef& model_manifest_json = manifest_function;

}  // namespace vantrel::py::module

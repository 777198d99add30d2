// weighted_overlay: the host's json module turns the three arguments into text and the result
// text back into Python objects; the overlay itself runs without the interpreter lock.
#include <cstdint>
#include <optional>
#include <string>

#include "frame/frame.h"
#include "geo/arguments.h"
#include "geo/geo.h"
#include "geo/overlay_engine.h"

namespace vantrel::py::geo {
namespace {

Ref json_function(const char* name) {
  Ref module_name = check(PyUnicode_FromString("json"));
  Ref module = check(PyImport_Import(module_name.get()));
  return check(PyObject_GetAttrString(module.get(), name));
}

std::string dumps_text(PyObject* dumps, PyObject* value) {
  Ref text = check(PyObject_CallOneArg(dumps, value));
  return Converter<std::string>::load(text.get());
}

Ref overlay(Ref points, Ref zones, Ref weights, std::optional<Point2> origin, Flag zone_priority_multiplier,
            std::string kernel, std::optional<double> bandwidth_meters, double distance_alpha, std::uint64_t precision,
            Flag include_debug) {
  OverlayOptions options;
  if (origin) options.origin = OverlayOrigin{origin->get<0>(), origin->get<1>()};
  options.zone_priority_multiplier = zone_priority_multiplier.value;
  options.kernel = std::move(kernel);
  options.bandwidth_meters = bandwidth_meters;
  options.distance_alpha = distance_alpha;
  options.precision = precision;
  options.include_debug = include_debug.value;

  const Ref dumps = json_function("dumps");
  const std::string points_text = dumps_text(dumps.get(), points.get());
  const std::string zones_text = dumps_text(dumps.get(), zones.get());
  const std::string weights_text = dumps_text(dumps.get(), weights.get());

  std::optional<std::string> result;
  std::optional<std::string> refusal;
  without_gil([&] {
    try {
      result = weighted_overlay_json(points_text, zones_text, weights_text, options);
    } catch (const OverlayError& error) {
      refusal = error.what();
    }
  });
  if (refusal) throw value_error_from_string(std::move(*refusal));

  const Ref loads = json_function("loads");
  const Ref text = Converter<std::string>::cast(*result);
  return check(PyObject_CallOneArg(loads.get(), text.get()));
}

const Function<&overlay> overlay_function(
    "weighted_overlay",
    {arg("points"), arg("zones"), arg("weights"), arg("origin") = none, arg("zone_priority_multiplier") = Flag{true},
     arg("kernel") = "none", arg("bandwidth_meters") = none, arg("distance_alpha") = 0.0, arg("precision") = 6,
     arg("include_debug") = Flag{false}});

}  // namespace

const FunctionDef& weighted_overlay = overlay_function;

}  // namespace vantrel::py::geo

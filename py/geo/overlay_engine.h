// The weighted overlay: point features scored against polygon zones, given and returned as JSON
// text. Every point is placed in the first zone whose outer ring contains it, scored by the
// weighted sum of its numeric properties times the zone's priority and, with an origin, boosted by
// a kernel of its great-circle distance from that origin; the rows come back ranked with an echo
// of the configuration. Pure C++: the Python binding turns objects into text and back.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantrel::py::geo {

struct OverlayOrigin {
  double x = 0.0;  // longitude, degrees
  double y = 0.0;  // latitude, degrees
};

struct OverlayOptions {
  std::optional<OverlayOrigin> origin;
  bool zone_priority_multiplier = true;
  std::string kernel = "none";               // "exponential", "gaussian", "bisquare" or "none"
  std::optional<double> bandwidth_meters;    // absent: per point, the third-nearest other point
  double distance_alpha = 0.0;
  std::uint64_t precision = 6;               // decimal places of the half-even rounding
  bool include_debug = false;
};

// A refusal of the input; what() is the message the caller sees.
class OverlayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the three documents (points and zones as feature collections whose shapes sit under the
// GeoJSON key "geometry", weights as an object of numbers), scores and ranks the points, and
// writes the result document as compact JSON. Throws OverlayError.
std::string weighted_overlay_json(std::string_view points, std::string_view zones, std::string_view weights,
                                  const OverlayOptions& options);

}  // namespace vantrel::py::geo

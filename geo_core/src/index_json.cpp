// JSON forms of the coordinate matrix, the time index and the panel index.

#include <utility>

#include "json_support.hpp"
#include "timestamp_text.hpp"
#include "vantrel/geo_core/coordinate_matrix.hpp"
#include "vantrel/geo_core/panel_index.hpp"
#include "vantrel/geo_core/time_index.hpp"

namespace vantrel::geo_core {

namespace js = vantrel::json;

namespace {

// An instant as a JSON string: written as 2024-01-01T00:00:00Z, read as a date-time that carries
// an offset (or the word UTC), converted to UTC.
struct InstantCodec {
  static UtcInstant from_text(const std::string& text) {
    if (auto instant = timestamp_text::parse_rfc3339(text, true)) return *instant;
    throw js::invalid_value(js::found::string(text), "an RFC 3339 date and time with an offset");
  }
  static void read(js::Reader& r, UtcInstant& out) {
    const std::string text = r.read_string("an RFC 3339 date and time with an offset");
    out = r.located([&] { return from_text(text); });
  }
  static void read_value(const js::Value& v, UtcInstant& out) {
    out = from_text(js::string_from_value(v, "an RFC 3339 date and time with an offset"));
  }
  // Only instants the reader takes back are written (years 0000 to 9999).
  static void write(js::Writer& w, const UtcInstant& v) {
    if (!timestamp_text::in_written_range(v)) {
      throw GeoCoreError::json("cannot write a timestamp outside the years 0000 to 9999 in field `timestamps`");
    }
    w.write_string(timestamp_text::format(v, "Z"));
  }
};

}  // namespace

static const auto& json_description(js::type_tag<CoordinateMatrix>) {
  using C = CoordinateMatrix;
  static const auto d = js::record<C>("CoordinateMatrix", js::required("x", &C::x), js::required("y", &C::y),
                                      js::optional("crs", &C::crs), js::optional("id_col", &C::id_col));
  return d;
}

static const auto& json_description(js::type_tag<TimeIndex>) {
  using T = TimeIndex;
  static const auto d =
      js::record<T>("TimeIndex", js::required<js::codec::ListOf<InstantCodec, UtcInstant>>("timestamps", &T::timestamps),
                    js::optional("frequency", &T::frequency), js::required("timezone", &T::timezone));
  return d;
}

static const auto& json_description(js::type_tag<PanelIndex>) {
  using P = PanelIndex;
  static const auto d =
      js::record<P>("PanelIndex", js::required("entity_ids", &P::entity_ids), js::optional("time", &P::time));
  return d;
}

std::string coordinate_matrix_to_json(const CoordinateMatrix& matrix) {
  json_support::require_finite_field(matrix.x, "x");
  json_support::require_finite_field(matrix.y, "y");
  return json_support::write_document(matrix);
}

CoordinateMatrix coordinate_matrix_from_json(std::string_view text) {
  CoordinateMatrix read = json_support::read_document<CoordinateMatrix>(text);
  return coordinate_matrix_new(std::move(read.x), std::move(read.y), std::move(read.crs), std::move(read.id_col));
}

std::string time_index_to_json(const TimeIndex& index) { return json_support::write_document(index); }

TimeIndex time_index_from_json(std::string_view text) {
  TimeIndex read = json_support::read_document<TimeIndex>(text);
  if (read.timestamps.empty()) throw_geo_error("timestamps must not be empty");
  return read;
}

std::string panel_index_to_json(const PanelIndex& index) { return json_support::write_document(index); }

PanelIndex panel_index_from_json(std::string_view text) {
  PanelIndex read = json_support::read_document<PanelIndex>(text);
  return panel_index_new(std::move(read.entity_ids), std::move(read.time));
}

}  // namespace vantrel::geo_core

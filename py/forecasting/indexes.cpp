// TimeIndex and PanelIndex: the geo core's time axis and panel rows, built from Python lists and
// written to and read from their JSON. Every call is short and keeps the interpreter lock.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/geo_core/panel_index.hpp>
#include <vantrel/geo_core/time_index.hpp>

#include "forecasting/forecasting.h"
#include "frame/frame.h"

namespace vantrel::py::forecasting {
namespace {

using geo_core::PanelIndex;
using geo_core::TimeIndex;

TimeIndex make_time_index(std::vector<std::string> timestamps, std::optional<std::string> frequency,
                          std::optional<std::string> timezone) {
  return geo_core::time_index_new(timestamps, std::move(frequency), std::move(timezone));
}

std::uint64_t time_index_len(const TimeIndex& index) { return index.timestamps.size(); }

std::vector<std::string> timestamps(const TimeIndex& index) { return geo_core::time_index_timestamp_strings(index); }

std::string time_index_to_json(const TimeIndex& index) { return geo_core::time_index_to_json(index); }

TimeIndex time_index_from_json(std::string value) { return geo_core::time_index_from_json(value); }

PanelIndex make_panel_index(std::vector<std::string> entity_ids, std::optional<Ref> time) {
  std::optional<TimeIndex> axis;
  if (time) {
    Holder holder;
    axis = borrow_argument<TimeIndex>(time->get(), holder, "time");
  }
  return geo_core::panel_index_new(std::move(entity_ids), std::move(axis));
}

std::uint64_t panel_index_len(const PanelIndex& index) { return index.entity_ids.size(); }

std::string panel_index_to_json(const PanelIndex& index) { return geo_core::panel_index_to_json(index); }

PanelIndex panel_index_from_json(std::string value) { return geo_core::panel_index_from_json(value); }

const Class<TimeIndex> time_index_class =
    Class<TimeIndex>("TimeIndex")
        .constructor<&make_time_index>({arg("timestamps"), arg("frequency") = none, arg("timezone") = none})
        .method<&time_index_len>("len")
        .method<&timestamps>("timestamps")
        .method<&time_index_to_json>("to_json")
        .static_method<&time_index_from_json>("from_json", {arg("value")});

const Class<PanelIndex> panel_index_class =
    Class<PanelIndex>("PanelIndex")
        .constructor<&make_panel_index>({arg("entity_ids"), arg("time") = none})
        .method<&panel_index_len>("len")
        .method<&panel_index_to_json>("to_json")
        .static_method<&panel_index_from_json>("from_json", {arg("value")});

}  // namespace

const ClassDef& time_index = time_index_class;
const ClassDef& panel_index = panel_index_class;

}  // namespace vantrel::py::forecasting

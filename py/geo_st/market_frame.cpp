// MarketPanelFrame: the validated lane panel the market structure forecaster fits on. The class
// copies its arguments, reads the coordinate rows and the two expert texts, and hands everything to
// the engine, which validates the whole frame; the frame never changes afterwards.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/geo_st/market/expert_inputs.hpp>
#include <vantrel/geo_st/market/frame.hpp>
#include <vantrel/json/error.hpp>

#include "frame/frame.h"
#include "geo_st/geo_st.h"

namespace vantrel::py::geo_st {
namespace market_frame_binding {
namespace {

namespace gs = vantrel::geo_st;
using Rows = std::vector<std::vector<double>>;

std::vector<gs::LaneCoordinates> coordinate_records(const Rows& rows) {
  std::vector<gs::LaneCoordinates> records;
  records.reserve(rows.size());
  for (const std::vector<double>& row : rows) {
    if (row.size() != 4) {
      throw value_error_from_literal("each coordinate row must contain origin_x, origin_y, destination_x, destination_y");
    }
    records.push_back(gs::LaneCoordinates{row[0], row[1], row[2], row[3]});
  }
  return records;
}

template <class Parse>
auto parse_expert_json(const std::string& text, const char* what, Parse parse) {
  try {
    return parse(text);
  } catch (const json::JsonError& error) {
    throw value_error_from_string(std::string("invalid expert ") + what + " JSON: " + error.what());
  }
}

gs::MarketPanelFrame make_frame(std::vector<std::string> lane_ids, std::vector<std::int64_t> timestamps,
                                std::vector<std::string> target_names, Rows primary, Rows secondary,
                                std::vector<std::string> origin_ids, std::vector<std::string> destination_ids,
                                Rows coordinates, Rows calendar,
                                std::optional<std::vector<std::vector<std::string>>> hierarchy_groups,
                                std::optional<std::vector<Rows>> mix, std::string expert_priors_json,
                                std::string expert_labels_json, std::uint64_t horizon, std::string frequency) {
  std::vector<gs::LaneCoordinates> records = coordinate_records(coordinates);
  std::vector<gs::ExpertRelationshipPrior> priors =
      parse_expert_json(expert_priors_json, "priors", [](const std::string& t) { return gs::parse_expert_priors_json(t); });
  std::vector<gs::ExpertEventLabel> labels =
      parse_expert_json(expert_labels_json, "labels", [](const std::string& t) { return gs::parse_expert_labels_json(t); });
  // No groups given: one empty list per coordinate row, which the engine compares with the lanes.
  std::vector<std::vector<std::string>> groups =
      hierarchy_groups ? std::move(*hierarchy_groups) : std::vector<std::vector<std::string>>(records.size());
  return gs::new_market_panel_frame(std::move(lane_ids), std::move(timestamps), std::move(target_names),
                                    std::move(primary), std::move(secondary), std::move(origin_ids),
                                    std::move(destination_ids), std::move(groups), std::move(records),
                                    std::move(calendar), std::move(mix), std::move(priors), std::move(labels), horizon,
                                    std::move(frequency));
}

using F = gs::MarketPanelFrame;
const Class<F> frame_class =
    Class<F>("MarketPanelFrame")
        .constructor<&make_frame>({arg("lane_ids"), arg("timestamps"), arg("target_names"), arg("primary"),
                                   arg("secondary"), arg("origin_ids"), arg("destination_ids"), arg("coordinates"),
                                   arg("calendar"), arg("hierarchy_groups") = none, arg("mix") = none,
                                   arg("expert_priors_json") = "[]", arg("expert_labels_json") = "[]",
                                   arg("horizon") = 1, arg("frequency") = "daily"})
        .getter<&F::lane_ids>("lane_ids")
        .getter<&F::target_names>("target_names");

}  // namespace
}  // namespace market_frame_binding

const ClassDef& market_panel_frame = market_frame_binding::frame_class;

}  // namespace vantrel::py::geo_st

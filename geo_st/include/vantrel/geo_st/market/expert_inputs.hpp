#pragma once

// Expert knowledge handed to a market panel frame as JSON text: relationship priors and shift
// labels, each text one JSON array of records.

#include <string_view>
#include <vector>

#include "vantrel/geo_st/market/records.hpp"

namespace vantrel::geo_st {

// The records in array order, repeats kept. Anything but one array (whitespace around it
// allowed) is refused; failures are json::JsonError with the reader's message and position.
std::vector<ExpertRelationshipPrior> parse_expert_priors_json(std::string_view text);
std::vector<ExpertEventLabel> parse_expert_labels_json(std::string_view text);

}  // namespace vantrel::geo_st

#include "vantrel/geo_st/market/expert_inputs.hpp"

#include "vantrel/geo_st/market/records_json.hpp"

namespace vantrel::geo_st {

std::vector<ExpertRelationshipPrior> parse_expert_priors_json(std::string_view text) {
  return json::from_text<std::vector<ExpertRelationshipPrior>>(text);
}

std::vector<ExpertEventLabel> parse_expert_labels_json(std::string_view text) {
  return json::from_text<std::vector<ExpertEventLabel>>(text);
}

}  // namespace vantrel::geo_st

#include <cstdint>
#include <string>

#include "vantrel/core/metrics/rank_portfolio.hpp"
#include "vantrel/json/writer.hpp"

namespace vantrel::core {

std::string rank_probability_calibration_json(const RankProbabilityCalibration& calibration) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("probabilities");
  w.begin_array();
  for (const auto& row : calibration.probabilities) {
    w.begin_array();
    for (const double p : row) w.write_double(p);
    w.end_array();
  }
  w.end_array();
  w.key("shrinkage");
  w.write_double(calibration.shrinkage);
  const auto& m = calibration.metadata;
  w.key("metadata");
  w.begin_object();
  w.key("method");
  w.write_string(m.method);
  w.key("bucket_count");
  w.write_integer(static_cast<std::uint64_t>(m.bucket_count));
  w.key("validation_support");
  w.write_integer(static_cast<std::uint64_t>(m.validation_support));
  w.key("dirichlet_prior");
  w.write_double(m.dirichlet_prior);
  w.key("shrinkage_to_confusion");
  w.write_double(m.shrinkage_to_confusion);
  w.key("fallback");
  w.write_string(m.fallback);
  w.end_object();
  w.end_object();
  return out;
}

}  // namespace vantrel::core

#include "vantrel/neural/artifact/standalone_records.hpp"

#include <string>

#include "artifact/codec_of.hpp"
#include "vantrel/json/enum.hpp"
#include "vantrel/json/record.hpp"
#include "vantrel/neural/artifact/document.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

namespace js = vantrel::json;

void check_standalone_artifact_header(std::string_view artifact_type, std::uint32_t artifact_version,
                                      std::string_view expected_type) {
  if (artifact_type != expected_type) throw_invalid_argument("unexpected artifact type: " + std::string(artifact_type));
  if (artifact_version != 1) {
    throw_invalid_argument("unsupported artifact version: " + std::to_string(artifact_version));
  }
}

const core::ArtifactCodec<StandaloneBoosterConfig>& json_description(js::type_tag<StandaloneBoosterConfig>) {
  static const auto codec = detail::codec_of<StandaloneBoosterConfig>([]() -> const auto& {
    using C = StandaloneBoosterConfig;
    static const auto d = js::record<C>(
        "StandaloneBoosterConfig", js::required("n_estimators", &C::n_estimators),
        js::required("learning_rate", &C::learning_rate), js::required("max_depth", &C::max_depth),
        js::required("min_samples_leaf", &C::min_samples_leaf), js::required("min_gain", &C::min_gain),
        js::defaulted("backend", &C::backend, default_standalone_booster_backend()));
    return d;
  });
  return codec;
}

const core::ArtifactCodec<StandaloneRegressionMode>& json_description(js::type_tag<StandaloneRegressionMode>) {
  static const auto codec = detail::codec_of<StandaloneRegressionMode>([]() -> const auto& {
    static const auto d = js::unit_enum<StandaloneRegressionMode>(
        "StandaloneRegressionMode",
        {{"node", StandaloneRegressionMode::NodeRegression}, {"pair", StandaloneRegressionMode::PairRegression}});
    return d;
  });
  return codec;
}

void check_booster_config_writable(const StandaloneBoosterConfig& config, std::string_view place) {
  const std::string prefix = place.empty() ? std::string() : std::string(place) + ".";
  require_finite_for_writing(config.learning_rate, prefix + "learning_rate");
  require_finite_for_writing(config.min_gain, prefix + "min_gain");
}

}  // namespace vantrel::neural

#pragma once

// What the standalone model documents share: the kind-and-version check of their envelope and
// the JSON forms of the booster settings and of the regression mode.

#include <cstdint>
#include <string_view>

#include "vantrel/core/artifacts/codecs.hpp"
#include "vantrel/json/codec.hpp"
#include "vantrel/neural/standalone/booster.hpp"

namespace vantrel::neural {

// "unexpected artifact type: {}" (byte-for-byte comparison), then "unsupported artifact
// version: {}" (anything but 1), both naming the value found.
void check_standalone_artifact_header(std::string_view artifact_type, std::uint32_t artifact_version,
                                      std::string_view expected_type);

// {"n_estimators", "learning_rate", "max_depth", "min_samples_leaf", "min_gain", "backend"}: all
// required but `backend`, which reads as "cpu" when absent (or left off the array form). Nothing
// is range-checked when read.
const core::ArtifactCodec<StandaloneBoosterConfig>& json_description(json::type_tag<StandaloneBoosterConfig>);
// "node" or "pair".
const core::ArtifactCodec<StandaloneRegressionMode>& json_description(json::type_tag<StandaloneRegressionMode>);

// Refuses (NeuralError Json) a non-finite learning rate or minimum gain, naming it below `place`.
void check_booster_config_writable(const StandaloneBoosterConfig& config, std::string_view place);

}  // namespace vantrel::neural

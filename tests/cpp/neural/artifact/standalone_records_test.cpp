// The booster settings' JSON form, the regression mode and the standalone envelope check.

#include <string>
#include <vector>

#include "test_support.hpp"
#include "vantrel/neural/artifact/document.hpp"
#include "vantrel/neural/artifact/standalone_records.hpp"

namespace vantrel::neural {
namespace {

using testing::error_of;

TEST(StandaloneRecordsTest, BoosterSettingsReadAndWrite) {
  const auto read = [](const std::string& text) { return read_neural_document<StandaloneBoosterConfig>(text); };
  const StandaloneBoosterConfig defaults{80, 0.07, 4, 2, 0.0, "cpu"};
  EXPECT_EQ(read(R"({"n_estimators": 80, "learning_rate": 0.07, "max_depth": 4, "min_samples_leaf": 2, "min_gain": 0})"),
            defaults);
  EXPECT_EQ(read("[80, 0.07, 4, 2, 0.0]"), defaults);
  EXPECT_EQ(read(R"({"n_estimators": 0, "learning_rate": 1, "max_depth": 0, "min_samples_leaf": 0, "min_gain": -1,
                    "backend": "anything", "other": [1]})"),
            (StandaloneBoosterConfig{0, 1.0, 0, 0, -1.0, "anything"}));
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"[80, 0.07, 4, 2]", "invalid length 4, expected struct StandaloneBoosterConfig with 6 elements"},
      {"[80, 0.07, 4, 2, 0.0, \"cpu\", 1]", "trailing characters"},
      {R"({"n_estimators": 80.0, "learning_rate": 0.07, "max_depth": 4, "min_samples_leaf": 2, "min_gain": 0})",
       "invalid type: floating point `80.0`, expected u64"},
      {R"({"n_estimators": 80, "learning_rate": 0.07, "max_depth": 4, "min_samples_leaf": 2, "min_gain": null})",
       "invalid type: null, expected f64"},
      {R"({"learning_rate": 0.07, "min_gain": 0})", "missing field `n_estimators`"},
      {R"({"n_estimators": 1, "n_estimators": 2})", "duplicate field `n_estimators`"},
  };
  for (const auto& [text, message] : refusals) {
    EXPECT_EQ(error_of([&] { read(text); }).substr(0, 12 + message.size()), "json error: " + message) << text;
  }
  EXPECT_EQ(neural_document_text(defaults, json::Layout::Compact),
            R"({"n_estimators":80,"learning_rate":0.07,"max_depth":4,"min_samples_leaf":2,"min_gain":0.0,"backend":"cpu"})");
  EXPECT_EQ(read_neural_document<StandaloneRegressionMode>(R"({"pair": null})"), StandaloneRegressionMode::PairRegression);
  EXPECT_EQ(neural_document_text(StandaloneRegressionMode::NodeRegression), "\"node\"");
}

TEST(StandaloneRecordsTest, EnvelopeCheckTestsTheKindFirst) {
  EXPECT_EQ(error_of([] { check_standalone_artifact_header("a", 2, "b"); }),
            "invalid argument: unexpected artifact type: a");
  EXPECT_EQ(error_of([] { check_standalone_artifact_header("B", 1, "b"); }),
            "invalid argument: unexpected artifact type: B");
  EXPECT_EQ(error_of([] { check_standalone_artifact_header("b", 4294967295u, "b"); }),
            "invalid argument: unsupported artifact version: 4294967295");
  EXPECT_EQ(error_of([] { check_standalone_artifact_header("b", 1, "b"); }), "<no error>");
}

}  // namespace
}  // namespace vantrel::neural

// What a writer refuses so that everything written reads back: non-finite numbers and trees
// nested deeper than the readers' limit, which the writer's count must match exactly.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <unistd.h>
#include <limits>
#include <string>

#include "artifacts_fixtures.hpp"
#include "vantrel/core/artifacts/artifacts.hpp"
#include "vantrel/core/artifacts/codecs.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::core {
namespace {

namespace fx = vantrel::core::test_fixtures;
namespace json = vantrel::json;

std::string write_failure(const std::function<void()>& write) {
  try {
    write();
  } catch (const json::JsonError& e) {
    EXPECT_FALSE(e.has_position());
    return e.message();
  }
  return "";
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(ArtifactWritability, NonFiniteNumbersAreRefusedWithTheirPlace) {
  struct Case {
    std::function<void()> write;
    std::string message;
  };
  const std::string tail = ": JSON has no form for a non-finite number, so the artifact could not be read back";
  Model leaf_nan = fx::full_model();
  leaf_nan.trees[1] = Tree{fx::leaf(nan)};
  Model deep_threshold = fx::full_model();
  deep_threshold.trees[0]
      .root.as<Node::Branch>()
      ->left->as<Node::Branch>()
      ->split.as<Split::Fuzzy>()
      ->base->as<Split::Fuzzy>()
      ->base->as<Split::Axis>()
      ->threshold = -inf;
  Model history = fx::full_model();
  history.training_history[1].value = nan;
  Model graph = fx::full_model();
  graph.training_config->graph_leaf_smoothing->graph.weights[0] = inf;
  TrainingConfigMetadata config = fx::full_training_config();
  config.loss = LossConfig::huber(inf);
  Model model_config = fx::full_model();
  model_config.training_config = config;
  ClassifierModel classifier = fx::classifier_model();
  classifier.init_margins[2] = nan;
  RankerModel ranker = fx::ranker_model();
  ranker.init_score = inf;
  CategoricalEncoder encoder = fx::categorical_encoder();
  encoder.columns[3].mapping["a"] = nan;
  const Case cases[] = {
      {[&] { model_json(leaf_nan); }, "cannot write `value` = NaN in tree 1" + tail},
      {[&] { model_json(deep_threshold); }, "cannot write `threshold` = -inf in tree 0" + tail},
      {[&] { model_json(history); }, "cannot write `value` = NaN in the training history" + tail},
      {[&] { model_json(graph); },
       "cannot write `graph_leaf_smoothing.graph.weights` = inf in the training configuration" + tail},
      {[&] { model_json(model_config); }, "cannot write `loss.delta` = inf in the training configuration" + tail},
      {[&] { classifier_model_json_pretty(classifier); }, "cannot write `init_margins` = NaN in the classifier model" + tail},
      {[&] { ranker_model_json_pretty(ranker); }, "cannot write `init_score` = inf in the ranker model" + tail},
      {[&] { quantile_set_json(QuantileRegressorSet{{nan}, {}, std::nullopt}); },
       "cannot write `quantiles` = NaN in the quantile set" + tail},
      {[&] { quantile_set_json(QuantileRegressorSet{{0.5}, {leaf_nan}, std::nullopt}); },
       "cannot write `value` = NaN in tree 1" + tail},
      {[&] { categorical_encoder_json(encoder); }, "cannot write `mapping` = NaN in column 2 of the categorical encoder" + tail},
  };
  for (const Case& c : cases) EXPECT_EQ(write_failure(c.write), c.message);
  // Getter texts are read back by nothing: they keep null for a non-finite number.
  EXPECT_EQ(training_history_json({{1, "train/ndcg", nan}}), R"([{"iteration":1,"name":"train/ndcg","value":null}])");
  EXPECT_NE(training_config_json(config).find(R"("loss":{"Huber":{"delta":null}})"), std::string::npos);
}

// Chains of branches whose deepest leaf lies at `depth`.
Tree axis_chain(std::size_t depth) { return fx::chain_tree(depth); }

Tree fuzzy_sparse_chain(std::size_t depth) {
  Node node = Node::LinearLeaf{LinearLeafModel{0.5, {1.0}, {0}}, 1.0, 0.0};
  for (std::size_t d = 0; d < depth; ++d) {
    Split split = make_fuzzy(Split::SparseSetContainsAny{1, {1, 2}, true}, 0.5, FuzzyKernel::Gaussian);
    node = make_branch(std::move(split), fx::leaf(0.0), std::move(node));
  }
  return Tree{std::move(node)};
}

Model model_with(Tree tree) {
  Model m;
  m.feature_count = 2;
  m.trees = {std::move(tree)};
  return m;
}

struct Container {
  const char* name;
  std::function<std::string(const Tree&)> checked;  // the artifact's writer
  std::function<std::string(const Tree&)> raw;      // the codec alone, without the check
  std::function<void(const std::string&)> read;
};

bool writes(const Container& c, const Tree& tree) {
  try {
    c.checked(tree);
    return true;
  } catch (const json::JsonError&) {
    return false;
  }
}

// The writer refuses exactly the trees the reader refuses: at the deepest depth that writes the
// text reads back; one level deeper the writer refuses, and the unchecked text is refused by the
// reader with "recursion limit exceeded".
TEST(ArtifactWritability, TreeDepthLimitMatchesTheReaderInEveryContainer) {
  const Container containers[] = {
      {"model", [](const Tree& t) { return model_json(model_with(t)); },
       [](const Tree& t) { return json::to_string(model_with(t)); },
       [](const std::string& s) { (void)read_model_document(s); }},
      {"classifier",
       [](const Tree& t) {
         ClassifierModel m;
         m.feature_count = 2;
         m.trees = {{t}};
         return classifier_model_json_pretty(m);
       },
       [](const Tree& t) {
         ClassifierModel m;
         m.feature_count = 2;
         m.trees = {{t}};
         return json::to_string_pretty(m);
       },
       [](const std::string& s) { (void)json::from_text<ClassifierModel>(s); }},
      {"quantile set", [](const Tree& t) { return quantile_set_json({{0.5}, {model_with(t)}, std::nullopt}); },
       [](const Tree& t) { return json::to_string(QuantileRegressorSet{{0.5}, {model_with(t)}, std::nullopt}); },
       [](const std::string& s) { (void)read_quantile_set_document(s); }},
  };
  const std::function<Tree(std::size_t)> shapes[] = {axis_chain, fuzzy_sparse_chain};
  for (const Container& c : containers) {
    for (const auto& shape : shapes) {
      std::size_t deepest = 0;
      while (writes(c, shape(deepest + 1))) ++deepest;
      SCOPED_TRACE(std::string(c.name) + " deepest " + std::to_string(deepest));
      EXPECT_GE(deepest, max_artifact_tree_depth);
      EXPECT_LT(deepest, 64u);
      EXPECT_NO_THROW(c.read(c.checked(shape(deepest))));
      try {
        c.read(c.raw(shape(deepest + 1)));
        ADD_FAILURE() << "read a tree the writer refuses";
      } catch (const json::JsonError& e) {
        EXPECT_EQ(e.message(), "recursion limit exceeded");
      }
    }
  }
  // A model embedded two levels down in another artifact has two levels less for its trees.
  EXPECT_EQ(write_failure([] { check_model_writable(model_with(axis_chain(61)), 1); }), "");
  EXPECT_NE(write_failure([] { check_model_writable(model_with(axis_chain(61)), 2); }), "");
  EXPECT_EQ(write_failure([] { model_json(model_with(axis_chain(62))); }),
            "cannot write tree 0: it would nest 129 levels deep and readers accept at most 127, so the artifact could "
            "not be read back (trees may be at most 50 levels deep)");
}

TEST(ArtifactWritability, DeepestAllowedTreeSurvivesTheWeightsFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("vantrel-depth-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "w.json").string();
  const Model model = model_with(fuzzy_sparse_chain(max_artifact_tree_depth));
  save_regressor_weights_file(model, file);
  EXPECT_EQ(read_regressor_weights_file(file), model);
  std::filesystem::remove_all(dir);
}

TEST(ArtifactWritability, MaxDepthOptionIsBoundedByWhatArtifactsRead) {
  EXPECT_NO_THROW(check_max_depth_for_artifacts(0));
  EXPECT_NO_THROW(check_max_depth_for_artifacts(max_artifact_tree_depth));
  try {
    check_max_depth_for_artifacts(max_artifact_tree_depth + 1);
    ADD_FAILURE();
  } catch (const ModelError& e) {
    EXPECT_STREQ(e.what(), "invalid input: max_depth must be at most 50 so that a fitted model can be saved and loaded again");
  }
}

}  // namespace
}  // namespace vantrel::core

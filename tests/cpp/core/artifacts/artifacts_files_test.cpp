// Model files and the weights file: byte-identical round trips, version checks, corrupted files,
// I/O failures and atomic saves.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "artifacts_fixtures.hpp"
#include "vantrel/core/artifacts/artifacts.hpp"
#include "vantrel/core/booster/classifier.hpp"
#include "vantrel/core/booster/fit.hpp"
#include "vantrel/core/booster/ranker.hpp"
#include "vantrel/core/booster/predict_arrays.hpp"
#include "vantrel/json/error.hpp"
#include "vantrel/core/data/dataset.hpp"
#include "vantrel/core/error.hpp"

namespace vantrel::core {
namespace {

namespace fx = vantrel::core::test_fixtures;
namespace fs = std::filesystem;

class ArtifactFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vantrel-artifacts-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  static std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void put(const std::string& name, const std::string& text) const {
    std::ofstream out(path(name), std::ios::binary);
    out << text;
  }
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }

  fs::path dir_;
};

// The display text of the ModelError a call throws ("" when it succeeds), and its kind.
std::string failure_of(const std::function<void()>& call, ModelErrorKind* kind = nullptr) {
  try {
    call();
  } catch (const ModelError& e) {
    if (kind) *kind = e.kind();
    return e.what();
  }
  return "";
}

Model fitted_model() {
  std::vector<std::vector<double>> rows;
  std::vector<double> y;
  for (int i = 0; i < 30; ++i) {
    rows.push_back({static_cast<double>(i), static_cast<double>((i * 7) % 5)});
    y.push_back(i < 15 ? 1.0 + 0.1 * (i % 5) : -2.0);
  }
  TrainingConfig config = default_training_config();
  config.n_estimators = 4;
  config.min_samples_leaf = 2;
  config.loss = LossConfig::huber(1.0);
  return fit_regressor(build_regressor(config, "cpu"), dataset_from_rows(rows), y);
}

TEST_F(ArtifactFiles, EveryModelFileRoundTripsByteForByte) {
  const Model model = fitted_model();
  write_model_file(model, path("fitted.json"));
  const std::string first = slurp(path("fitted.json"));
  EXPECT_EQ(first.rfind("{\n  \"artifact_version\": 1,\n", 0), 0u);
  EXPECT_EQ(first.back(), '}');
  const Model loaded = load_regressor_model_file(path("fitted.json"));
  EXPECT_EQ(loaded, model);
  write_model_file(loaded, path("again.json"));
  EXPECT_EQ(slurp(path("again.json")), first);

  write_model_file(fx::full_model(), path("full.json"));
  EXPECT_EQ(load_regressor_model_file(path("full.json")), fx::full_model());

  write_classifier_model_file(fx::classifier_model(), path("classifier.json"));
  const ClassifierModel classifier = load_classifier_model_file(path("classifier.json"));
  EXPECT_EQ(classifier, fx::classifier_model());
  write_classifier_model_file(classifier, path("classifier2.json"));
  EXPECT_EQ(slurp(path("classifier2.json")), slurp(path("classifier.json")));

  write_ranker_model_file(fx::ranker_model(), path("ranker.json"));
  const RankerModel ranker = load_ranker_model_file(path("ranker.json"));
  EXPECT_EQ(ranker, fx::ranker_model());
  write_ranker_model_file(ranker, path("ranker2.json"));
  EXPECT_EQ(slurp(path("ranker2.json")), slurp(path("ranker.json")));

  // Saving twice keeps only the second model, and no temporary file stays behind.
  write_model_file(fx::full_model(), path("fitted.json"));
  EXPECT_EQ(load_regressor_model_file(path("fitted.json")), fx::full_model());
  EXPECT_EQ(entries(), 7u);
}

TEST_F(ArtifactFiles, FittedClassifiersAndRankersRoundTripByteForByte) {
  std::vector<std::vector<double>> rows;
  std::vector<double> classes;
  std::vector<double> relevance;
  for (int i = 0; i < 36; ++i) {
    rows.push_back({static_cast<double>(i % 9), static_cast<double>((i * 5) % 7)});
    classes.push_back(static_cast<double>((i % 9) / 3));
    relevance.push_back(static_cast<double>((i * 5) % 7 > 3) + (i % 9 > 4));
  }
  const Dataset data = dataset_from_rows(rows);
  for (ClassificationObjective objective :
       {ClassificationObjective::BinaryLogLoss, ClassificationObjective::MulticlassLogLoss}) {
    ClassifierConfig config;
    config.n_estimators = 3;
    config.min_samples_leaf = 2;
    config.objective = objective;
    config.class_count = objective == ClassificationObjective::BinaryLogLoss ? 2 : 3;
    std::vector<double> y = classes;
    if (objective == ClassificationObjective::BinaryLogLoss) {
      for (double& v : y) v = v > 0 ? 1.0 : 0.0;
    }
    const ClassifierModel model = fit_classifier(build_classifier(config, "cpu"), data, y);
    write_classifier_model_file(model, path("c.json"));
    const ClassifierModel loaded = load_classifier_model_file(path("c.json"));
    EXPECT_EQ(loaded, model);
    write_classifier_model_file(loaded, path("c2.json"));
    EXPECT_EQ(slurp(path("c2.json")), slurp(path("c.json")));
  }
  for (RankingObjective objective : {RankingObjective::PairwiseLogit, RankingObjective::LambdaRank}) {
    RankerConfig config;
    config.n_estimators = 3;
    config.min_samples_leaf = 2;
    config.objective = objective;
    const std::vector<std::uint64_t> groups{12, 12, 12};
    const RankerModel model = fit_ranker(build_ranker(config, "cpu"), data, relevance, groups);
    write_ranker_model_file(model, path("r.json"));
    const RankerModel loaded = load_ranker_model_file(path("r.json"));
    EXPECT_EQ(loaded, model);
    write_ranker_model_file(loaded, path("r2.json"));
    EXPECT_EQ(slurp(path("r2.json")), slurp(path("r.json")));
  }
}

TEST_F(ArtifactFiles, WeightsFileWrapsTheModelAndPlainModelFilesAlsoLoad) {
  const Model model = fitted_model();
  save_regressor_weights_file(model, path("weights.json"));
  const std::string text = slurp(path("weights.json"));
  EXPECT_EQ(text.rfind("{\n  \"artifact_type\": \"vantrel.weights\",\n  \"weights_artifact_version\": 1,\n"
                       "  \"model_artifact_version\": 1,\n  \"backend\": \"cpu\",\n  \"model\": {\n    \"artifact_version\": 1,",
                       0),
            0u)
      << text.substr(0, 200);
  EXPECT_EQ(read_regressor_weights_file(path("weights.json")), model);
  Model reloaded = read_regressor_weights_file(path("weights.json"));
  save_regressor_weights_file(reloaded, path("weights2.json"));
  EXPECT_EQ(slurp(path("weights2.json")), text);

  // Without a recorded backend the wrapper names the native implementation.
  Model bare = model;
  bare.training_config.reset();
  save_regressor_weights_file(bare, path("bare.json"));
  EXPECT_NE(slurp(path("bare.json")).find("\"backend\": \"native\""), std::string::npos);

  write_model_file(model, path("plain.json"));
  EXPECT_EQ(read_regressor_weights_file(path("plain.json")), load_regressor_model_file(path("plain.json")));
  // The wrapper is not a model: refused at its closing brace, the last line of the file.
  const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  EXPECT_EQ(failure_of([&] { load_regressor_model_file(path("weights.json")); }),
            "serialization error: missing field `artifact_version` at line " + std::to_string(lines) + " column 1");
}

TEST_F(ArtifactFiles, WeightsFileChecks) {
  const std::string model = R"({"artifact_version": 1, "init_prediction": 0, "learning_rate": 1, "feature_count": 1, "trees": []})";
  const auto wrapper = [&](const std::string& type, const std::string& version, const std::string& rest = "") {
    return R"({"artifact_type": )" + type + R"(, "weights_artifact_version": )" + version +
           R"(, "model_artifact_version": 7, "backend": "metal", "model": )" + model + rest + "}";
  };
  struct Case {
    std::string text;
    std::string failure;
  };
  const Case cases[] = {
      {wrapper(R"("vantrel.weights")", "1"), ""},
      {wrapper(R"("vantrel.weights")", "1", R"(, "backend": "webgpu")"), ""},  // the last occurrence wins
      {wrapper(R"("vantrel.weights2")", "1"), "invalid input: unsupported weights artifact type vantrel.weights2"},
      {wrapper(R"("Vantrel.weights")", "1"), "invalid input: unsupported weights artifact type Vantrel.weights"},
      {wrapper("7", "1"), "invalid input: missing weights artifact type"},
      {R"({"weights_artifact_version": 1, "model": )" + model + "}", "invalid input: missing weights artifact type"},
      {"[1, 2]", "invalid input: missing weights artifact type"},
      {"\"vantrel.weights\"", "invalid input: missing weights artifact type"},
      {wrapper(R"("vantrel.weights")", "2"), "invalid input: unsupported weights artifact version 2"},
      {wrapper(R"("vantrel.weights")", "1.0"), "invalid input: missing weights artifact version"},
      {wrapper(R"("vantrel.weights")", "\"1\""), "invalid input: missing weights artifact version"},
      {wrapper(R"("vantrel.weights")", "-1"), "invalid input: missing weights artifact version"},
      {R"({"artifact_type": "vantrel.weights", "weights_artifact_version": 1, "model_artifact_version": 1, "model": )" +
           model + "}",
       "serialization error: missing field `backend`"},
      {R"({"artifact_type": "vantrel.weights", "weights_artifact_version": 1, "model_artifact_version": 1, "backend": "cpu"})",
       "serialization error: missing field `model`"},
      {R"({"artifact_type": "anything", "artifact_version": 2, "trees": [], "init_prediction": 0, "learning_rate": 1, "feature_count": 1})",
       "invalid input: unsupported model artifact version 2"},
      {R"({"artifact_version": 1, "trees": []})", "serialization error: missing field `init_prediction`"},
      {R"({"artifact_version": 1, "trees": [], "init_prediction": 0, "learning_rate": 1, "feature_count": 1, "init_prediction": 5})",
       ""},
      {"{", "serialization error: EOF while parsing an object at line 1 column 1"},
  };
  for (const Case& c : cases) {
    put("w.json", c.text);
    EXPECT_EQ(failure_of([&] { read_regressor_weights_file(path("w.json")); }), c.failure) << c.text;
  }
  // The same repeated key in a model file given to load is refused.
  put("m.json", cases[16].text);
  EXPECT_EQ(failure_of([&] { load_regressor_model_file(path("m.json")); }),
            "serialization error: duplicate field `init_prediction` at line 1 column 116");
}

TEST_F(ArtifactFiles, VersionChecksNameTheVersionRead) {
  Model model = fx::full_model();
  model.artifact_version = 2;
  write_model_file(model, path("m.json"));
  ModelErrorKind kind{};
  EXPECT_EQ(failure_of([&] { load_regressor_model_file(path("m.json")); }, &kind),
            "invalid input: unsupported model artifact version 2");
  EXPECT_EQ(kind, ModelErrorKind::InvalidInput);
  EXPECT_EQ(read_model_file(path("m.json")).artifact_version, 2u);

  ClassifierModel classifier = fx::classifier_model();
  classifier.artifact_version = 0;
  write_classifier_model_file(classifier, path("c.json"));
  EXPECT_EQ(failure_of([&] { load_classifier_model_file(path("c.json")); }),
            "invalid input: unsupported classifier model artifact version 0");

  RankerModel ranker = fx::ranker_model();
  ranker.artifact_version = 4294967295u;
  write_ranker_model_file(ranker, path("r.json"));
  EXPECT_EQ(failure_of([&] { load_ranker_model_file(path("r.json")); }),
            "invalid input: unsupported ranker model artifact version 4294967295");
}

// Hand-corrupted files: each edit keeps the JSON well formed, so only validation can catch it.
TEST_F(ArtifactFiles, CorruptedModelsAreRefusedBeforeUse) {
  struct Case {
    std::function<void(Model&)> corrupt;
    std::string failure;
  };
  const auto root_split = [](Model& m) -> Split& { return m.trees[0].root.as<Node::Branch>()->split; };
  const Case cases[] = {
      {[](Model&) {}, ""},
      {[&](Model& m) { root_split(m).as<Split::Axis>()->feature = 2; },
       "invalid input: tree 0: split feature 2 is not below feature_count 2"},
      {[](Model& m) { m.feature_count = 1; }, "invalid input: tree 0: split feature 1 is not below feature_count 1"},
      {[](Model& m) { m.trees[1] = Tree{make_branch(Split::SparseListContainsAny{1, {1}, true}, fx::leaf(0), fx::leaf(1))}; },
       "invalid input: tree 1: split sparse_feature 1 is not below the model's 1 sparse-set columns"},
      {[](Model& m) {
         m.trees[1] = Tree{make_branch(make_fuzzy(Split::Gaussian2D{0, 9, 0, 0, 1, true}, 1, FuzzyKernel::Linear),
                                       fx::leaf(0), fx::leaf(1))};
       },
       "invalid input: tree 1: split y_feature 9 is not below feature_count 2"},
      {[](Model& m) { m.trees[1] = Tree{Node::LinearLeaf{LinearLeafModel{0, {1}, {5}}, 1, 0}}; },
       "invalid input: tree 1: linear leaf feature 5 is not below feature_count 2"},
      {[](Model& m) { m.training_config->graph_leaf_smoothing->graph.indptr = {0, 1}; },
       "invalid input: training_config.graph_leaf_smoothing: CSR indptr length must equal node_count + 1"},
      {[](Model& m) { m.training_config->graph_split_regularization->graph.indices = {1, 2}; },
       "invalid input: training_config.graph_split_regularization: CSR edge index out of node range"},
      {[](Model& m) { m.training_config->graph_split_regularization->graph.weights = {1.0}; },
       "invalid input: training_config.graph_split_regularization: CSR indices and weights must have the same length"},
      {[](Model& m) { m.training_config->graph_leaf_smoothing->lambda = -1; },
       "invalid input: training_config.graph_leaf_smoothing: lambda must be finite and non-negative"},
  };
  for (const Case& c : cases) {
    Model model = fx::full_model();
    c.corrupt(model);
    write_model_file(model, path("m.json"));
    EXPECT_EQ(failure_of([&] { load_regressor_model_file(path("m.json")); }), c.failure);
    EXPECT_EQ(failure_of([&] { validate_quantile_set(QuantileRegressorSet{{0.5}, {model}, std::nullopt}); }),
              c.failure.empty() ? "" : "invalid input: model 0: " + c.failure.substr(15));
  }

  // A model file whose tree arrays were cut short no longer parses.
  write_model_file(fx::full_model(), path("m.json"));
  std::string text = slurp(path("m.json"));
  text.replace(text.find("\"missing_goes_left\": true\n"), 26, "\n");
  put("short.json", text);
  EXPECT_EQ(failure_of([&] { load_regressor_model_file(path("short.json")); }).rfind("serialization error: trailing comma at line ", 0),
            0u)
      << failure_of([&] { load_regressor_model_file(path("short.json")); });
}

TEST_F(ArtifactFiles, CorruptedClassifierAndQuantileSets) {
  struct Case {
    std::function<void(ClassifierModel&)> corrupt;
    std::string failure;
  };
  const Case cases[] = {
      {[](ClassifierModel&) {}, ""},
      {[](ClassifierModel& m) { m.init_margins.pop_back(); }, "invalid input: classifier model has 2 init_margins, expected 3"},
      {[](ClassifierModel& m) { m.trees[0].pop_back(); }, "invalid input: classifier round 0 has 2 trees, expected 3"},
      {[](ClassifierModel& m) { m.class_values = {0.0}; },
       "invalid input: a MulticlassLogLoss classifier model needs at least 2 class_values, found 1"},
      {[](ClassifierModel& m) {
         m.objective = ClassificationObjective::BinaryLogLoss;
         m.init_margins = {0.0};
       },
       "invalid input: a BinaryLogLoss classifier model needs 2 class_values, found 3"},
      {[](ClassifierModel& m) {
         m.objective = ClassificationObjective::BinaryLogLoss;
         m.class_values = {0.0, 1.0};
         m.init_margins = {0.0};
         m.trees = {{Tree{fx::leaf(1.0)}}, {Tree{make_branch(Split::Axis{3, 0, true}, fx::leaf(0), fx::leaf(1))}}};
       },
       "invalid input: round 1, tree 0: split feature 3 is not below feature_count 2"},
  };
  for (const Case& c : cases) {
    ClassifierModel model = fx::classifier_model();
    c.corrupt(model);
    write_classifier_model_file(model, path("c.json"));
    EXPECT_EQ(failure_of([&] { load_classifier_model_file(path("c.json")); }), c.failure);
  }

  RankerModel ranker = fx::ranker_model();
  ranker.feature_count = 1;
  write_ranker_model_file(ranker, path("r.json"));
  EXPECT_EQ(failure_of([&] { load_ranker_model_file(path("r.json")); }),
            "invalid input: tree 0: split feature 1 is not below feature_count 1");

  EXPECT_EQ(failure_of([] {
              load_quantile_set_text(R"({"quantiles": [0.1, 0.5, 0.9], "models": [)" + model_json(Model{}) + "," +
                                     model_json(Model{}) + "]}");
            }),
            "invalid input: quantile regressor set has 3 quantiles but 2 models");
  // No model at all is left to prediction, which refuses it with its own message.
  EXPECT_EQ(load_quantile_set_text("[[0.5], []]").quantiles.size(), 1u);
}

TEST_F(ArtifactFiles, InputOutputFailures) {
  ModelErrorKind kind{};
  const std::string missing_dir = path("no/such/dir/m.json");
  EXPECT_EQ(failure_of([&] { write_model_file(fx::full_model(), missing_dir); }, &kind),
            "model IO error: No such file or directory (os error 2)");
  EXPECT_EQ(kind, ModelErrorKind::Io);
  EXPECT_FALSE(fs::exists(path("no")));

  EXPECT_EQ(failure_of([&] { load_regressor_model_file(path("absent.json")); }, &kind),
            "model IO error: No such file or directory (os error 2)");
  EXPECT_EQ(kind, ModelErrorKind::Io);
  EXPECT_EQ(failure_of([&] { read_regressor_weights_file(path("absent.json")); }, &kind),
            "model IO error: No such file or directory (os error 2)");

  put("empty.json", "");
  EXPECT_EQ(failure_of([&] { load_regressor_model_file(path("empty.json")); }, &kind),
            "serialization error: EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(kind, ModelErrorKind::Serialization);

  // A directory opens but cannot be read; as a save target it cannot be replaced.
  fs::create_directories(path("sub"));
  EXPECT_EQ(failure_of([&] { load_regressor_model_file(path("sub")); }, &kind),
            "serialization error: Is a directory (os error 21)");
  EXPECT_EQ(failure_of([&] { write_model_file(fx::full_model(), path("sub")); }, &kind),
            "model IO error: Is a directory (os error 21)");
  EXPECT_EQ(kind, ModelErrorKind::Io);
  EXPECT_EQ(failure_of([&] { write_model_file(fx::full_model(), std::string("bad\0name", 8)); }),
            "model IO error: file name contained an unexpected NUL byte");
  EXPECT_EQ(entries(), 2u);  // empty.json and sub: nothing left behind
}

TEST_F(ArtifactFiles, SavesAreAtomicAndKeepPermissions) {
  write_model_file(fx::full_model(), path("m.json"));
  const std::string before = slurp(path("m.json"));

  // A refused save leaves the old file as it was.
  Model broken = fx::full_model();
  broken.init_prediction = std::numeric_limits<double>::quiet_NaN();
  ModelErrorKind kind{};
  EXPECT_EQ(failure_of([&] { write_model_file(broken, path("m.json")); }, &kind),
            "serialization error: cannot write `init_prediction` = NaN in the model: JSON has no form for a "
            "non-finite number, so the artifact could not be read back");
  EXPECT_EQ(kind, ModelErrorKind::Serialization);
  EXPECT_EQ(slurp(path("m.json")), before);
  EXPECT_EQ(failure_of([&] { save_regressor_weights_file(broken, path("w.json")); }).rfind("serialization error: cannot write", 0),
            0u);
  EXPECT_FALSE(fs::exists(path("w.json")));
  EXPECT_EQ(entries(), 1u);

  // New files get 0666 less the creation mask; an existing file keeps its mode.
  const mode_t old_mask = ::umask(022);
  write_model_file(fx::full_model(), path("new.json"));
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(path("new.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ::chmod(path("m.json").c_str(), 0600);
  write_model_file(fx::full_model(), path("m.json"));
  ASSERT_EQ(::stat(path("m.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A write-protected file is not replaced (unless the process may write anything anyway).
  if (::geteuid() != 0) {
    ::chmod(path("m.json").c_str(), 0400);
    EXPECT_EQ(failure_of([&] { write_model_file(Model{}, path("m.json")); }), "model IO error: Permission denied (os error 13)");
    ::chmod(path("m.json").c_str(), 0600);
  }

  // Saving through a symbolic link replaces the file it points to and keeps the link.
  fs::create_symlink(path("m.json"), path("link.json"));
  Model other = fx::full_model();
  other.init_prediction = 7.0;
  write_model_file(other, path("link.json"));
  EXPECT_TRUE(fs::is_symlink(path("link.json")));
  EXPECT_EQ(load_regressor_model_file(path("m.json")).init_prediction, 7.0);
}

// Corrupted digits anywhere in a fitted model: every outcome is a clean refusal or a model that
// predicts without reading outside its input (the fast paths index rows by split feature).
TEST(ArtifactCorruption, MutatedDigitsAreRefusedOrPredictSafely) {
  TrainingConfig config = default_training_config();
  config.n_estimators = 3;
  config.max_depth = 1;
  std::vector<std::vector<double>> rows;
  std::vector<double> y;
  for (int i = 0; i < 24; ++i) {
    rows.push_back({static_cast<double>(i), static_cast<double>(i % 3), static_cast<double>(i % 5)});
    y.push_back(i % 4 == 0 ? 2.0 : -1.0);
  }
  const Model stumps = fit_regressor(build_regressor(config, "cpu"), dataset_from_rows(rows), y);
  config.max_depth = 3;
  config.min_samples_leaf = 1;
  const Model deeper = fit_regressor(build_regressor(config, "cpu"), dataset_from_rows(rows), y);
  std::mt19937 random(12345);
  std::size_t refused = 0;
  std::size_t predicted = 0;
  for (const Model& source : {stumps, deeper}) {
    const std::string text = model_json(source);
    std::vector<std::size_t> digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] >= '0' && text[i] <= '9') digits.push_back(i);
    }
    for (int round = 0; round < 1500; ++round) {
      std::string mutated = text;
      for (int k = 0; k < 2; ++k) mutated[digits[random() % digits.size()]] = static_cast<char>('0' + random() % 10);
      try {
        const Model model = read_model_document(mutated);
        validate_model(model);
        std::vector<double> values(2 * model.feature_count, 1.0);
        PredictionArrays input{2, model.feature_count, values, {}, {}};
        const std::vector<double> out = predict_regressor_arrays(model, input);
        EXPECT_EQ(out.size(), 2u);
        ++predicted;
      } catch (const ModelError&) {
        ++refused;
      } catch (const vantrel::json::JsonError&) {
        ++refused;
      }
    }
  }
  EXPECT_GT(refused, 0u);
  EXPECT_GT(predicted, 0u);
}

}  // namespace
}  // namespace vantrel::core

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "builder_test_support.hpp"
#include "test_support.hpp"
#include "vantrel/core/booster/fit.hpp"
#include "vantrel/core/booster/predict.hpp"
#include "vantrel/core/explain/contributions.hpp"
#include "vantrel/core/explain/tree_shap_json.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::core {
namespace {

using testing::invalid_input_message;
using W = std::vector<double>;

Node leaf(double v, double cover) { return make_leaf(v, cover); }
Node axis(std::size_t f, double t, Node l, Node r, double cover, bool missing_left = true) {
  return make_branch(Split::Axis{f, t, missing_left}, std::move(l), std::move(r), 0.0, cover);
}

Model model_of(std::vector<Node> roots, std::size_t features, double init = 0.0, double lr = 1.0) {
  Model m;
  m.init_prediction = init;
  m.learning_rate = lr;
  m.feature_count = features;
  for (auto& r : roots) m.trees.push_back(Tree{std::move(r)});
  return m;
}

// Contributions plus base equal the raw prediction for every row, and every value is finite.
void expect_additive(const Model& model, const std::vector<W>& rows) {
  W flat;
  for (const auto& r : rows) flat.insert(flat.end(), r.begin(), r.end());
  const auto contributions = predict_feature_contributions_arrays(model, rows.size(), model.feature_count, flat);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    double sum = 0.0;
    for (const double c : contributions[i]) {
      EXPECT_TRUE(std::isfinite(c));
      sum += c;
    }
    double prediction = model.init_prediction;
    for (const Tree& t : model.trees) prediction += model.learning_rate * evaluate_node_dense(t.root, rows[i]);
    EXPECT_NEAR(sum, prediction, 1e-9) << "row " << i;
  }
}

TEST(FeatureContributions, SingleSplitByHand) {
  const Model m = model_of({axis(0, 0.5, leaf(10.0, 1.0), leaf(2.0, 3.0), 4.0)}, 2);
  EXPECT_EQ(feature_contribution_base(m), 4.0);
  const auto c = predict_feature_contributions_arrays(m, 2, 2, W{0.0, 7.0, 1.0, 7.0});
  EXPECT_EQ(c[0], (W{6.0, 0.0, 4.0}));
  EXPECT_EQ(c[1], (W{-2.0, 0.0, 4.0}));
  // No trees: zeros then the initial prediction.
  const Model empty = model_of({}, 2, 1.5);
  EXPECT_EQ(predict_feature_contributions_arrays(empty, 1, 2, W{0.0, 0.0})[0], (W{0.0, 0.0, 1.5}));
}

TEST(FeatureContributions, ZeroCoverChildrenStayFiniteAndAdditive) {
  // A leaf holding only zero-weight rows has cover 0 under a positive node, at several depths and with
  // the same feature split again below it.
  const Model m = model_of(
      {axis(0, 0.5, leaf(100.0, 0.0), axis(1, 0.3, leaf(1.0, 1.0), leaf(5.0, 3.0), 4.0), 4.0),
       axis(0, 0.5, leaf(-3.0, 0.0), axis(0, 0.8, leaf(2.0, 1.0), leaf(4.0, 3.0), 4.0), 4.0),
       axis(1, 0.5, axis(0, 0.2, leaf(7.0, 2.0), leaf(9.0, 0.0), 2.0), leaf(1.0, 2.0), 4.0)},
      2, 0.25, 0.5);
  expect_additive(m, {{0.1, 0.1}, {0.9, 0.9}, {0.6, 0.2}, {0.1, 0.9}, {0.3, 0.4}, {0.5, 0.1}});
  // A row that reaches the zero-cover leaf, by hand: f = 100, E = 4, f({0}) = 100, f({1}) = 1.
  const auto c = predict_feature_contributions_arrays(model_of({axis(0, 0.5, leaf(100.0, 0.0),
                                                                     axis(1, 0.3, leaf(1.0, 1.0), leaf(5.0, 3.0), 4.0), 4.0)},
                                                               2),
                                                      1, 2, W{0.1, 0.1});
  EXPECT_DOUBLE_EQ(c[0][0], 97.5);  // (100 - 4 + 100 - 1) / 2
  EXPECT_DOUBLE_EQ(c[0][1], -1.5);  // (1 - 4 + 0) / 2
}

TEST(FeatureContributions, FittedModelWithZeroWeightRows) {
  auto data = testing::make_regression(400, 3, 17);
  W weights(400, 1.0);
  for (std::size_t i = 0; i < 400; i += 3) weights[i] = 0.0;
  TrainingConfig c = default_training_config();
  c.n_estimators = 15;
  c.min_samples_leaf = 3;
  c.max_depth = 5;
  c.splitters = {SplitterKind::axis()};
  const Model model = fit_regressor(build_regressor(c, "cpu"), data.dataset, data.y, std::span<const double>(weights));
  const auto flat = data.dataset.values();
  const auto contributions = predict_feature_contributions_arrays(model, 400, 3, flat);
  const auto predictions = predict_regressor_cpu(model, data.dataset);
  for (std::size_t i = 0; i < 400; ++i) {
    double sum = 0.0;
    for (const double v : contributions[i]) sum += v;
    ASSERT_TRUE(std::isfinite(sum));
    EXPECT_NEAR(sum, predictions[i], 1e-9);
  }
}

TEST(FeatureContributions, RefusedModelsAndMatrices) {
  const Model m = model_of({axis(0, 0.5, leaf(1.0, 1.0), leaf(2.0, 1.0), 2.0)}, 4);
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  Model logl2 = m;
  logl2.prediction_transform = PredictionTransform::Expm1;
  const Model diagonal = model_of({make_branch(Split::Diagonal2D{0, 1, 1, 1, 0, true}, leaf(1, 1), leaf(2, 1), 0, 2)}, 4);
  Model linear = m;
  linear.trees.push_back(Tree{Node::LinearLeaf{{}, 1.0, 0.0}});
  const Model bad_sum = model_of({axis(0, 0.5, leaf(1.0, 1.0), leaf(2.0, 1.0), 3.0)}, 4);
  const Model no_cover = model_of({axis(0, 0.5, leaf(1.0, 0.0), leaf(2.0, 0.0), 0.0)}, 4);
  const Model nan_leaf = model_of({axis(0, 0.5, leaf(NAN, 1.0), leaf(2.0, 1.0), 2.0)}, 4);
  const Model wide = model_of({axis(7, 0.5, leaf(1.0, 1.0), leaf(2.0, 1.0), 2.0)}, 4);
  const W four(4, 0.0);
  const std::vector<Case> cases = {
      {[&] { predict_feature_contributions_arrays(m, 2, 3, W(5, 0.0)); }, "matrix shape 2x3 does not match 5 values"},
      {[&] { predict_feature_contributions_arrays(m, 2, 3, W(6, 0.0)); }, "X has 3 features, but model expects 4"},
      {[&] { predict_feature_contributions_arrays(m, 1, 4, W{0, 0, 0, NAN}); }, "dataset values must be finite"},
      {[&] { predict_feature_contributions_arrays(logl2, 1, 4, four); },
       "feature contributions require an identity prediction transform; transformed-output models need "
       "background-based SHAP"},
      {[&] { tree_shap_ensemble_json_impl(logl2); }, "TreeSHAP export requires an identity prediction transform"},
      {[&] { feature_contribution_base(diagonal); },
       "feature contributions support hard axis-aligned splits only; structured, periodic, sparse, and fuzzy routing "
       "need background-based SHAP"},
      {[&] { feature_contribution_base(linear); },
       "feature contributions support constant leaves only; linear leaves need background-based SHAP"},
      {[&] { tree_shap_ensemble_json_impl(linear); }, "TreeSHAP feature export requires axis-aligned splits and constant leaves"},
      {[&] { feature_contribution_base(bad_sum); },
       "feature contributions require child node covers to sum to the parent cover"},
      {[&] { feature_contribution_base(no_cover); }, "feature contributions require positive child node cover"},
      {[&] { feature_contribution_base(nan_leaf); }, "feature contributions require finite constant leaf values"},
      {[&] { predict_feature_contributions_arrays(wide, 1, 4, four); }, "tree split feature 7 exceeds the prediction width"},
  };
  for (const auto& c : cases) EXPECT_EQ(invalid_input_message(c.call), c.message);
}

TEST(TreeShapExport, ParallelArraysInPreOrder) {
  Model m = model_of({axis(1, 0.5, leaf(3.0, 2.0), axis(0, 1.5, leaf(4.0, 1.0), leaf(6.0, 1.0), 2.0, false), 4.0),
                      leaf(8.0, 4.0)},
                     2, 0.75, 0.5);
  const json::Value v = tree_shap_ensemble_json_impl(m);
  EXPECT_EQ(v.find("base_offset")->as_number(), 0.75);
  EXPECT_EQ(v.find("tree_output")->as_string(), "raw_value");
  const auto& trees = v.find("trees")->as_array();
  ASSERT_EQ(trees.size(), 2u);
  auto ints = [](const json::Value& a) {
    std::vector<double> out;
    for (const auto& x : a.as_array()) out.push_back(x.as_number());
    return out;
  };
  const auto& t = trees[0];
  EXPECT_EQ(ints(*t.find("children_left")), (W{1, -1, 3, -1, -1}));
  EXPECT_EQ(ints(*t.find("children_right")), (W{2, -1, 4, -1, -1}));
  EXPECT_EQ(ints(*t.find("children_default")), (W{1, -1, 4, -1, -1}));  // missing_goes_left false: right
  EXPECT_EQ(ints(*t.find("features")), (W{1, -1, 0, -1, -1}));
  EXPECT_EQ(ints(*t.find("thresholds")), (W{0.5, 0.0, 1.5, 0.0, 0.0}));
  EXPECT_EQ(ints(*t.find("node_sample_weight")), (W{4, 2, 2, 1, 1}));
  EXPECT_EQ(t.find("values")->as_array()[1].as_array()[0].as_number(), 1.5);
  EXPECT_EQ(t.find("values")->as_array()[0].as_array()[0].as_number(), 0.0);
  const auto& single = trees[1];
  EXPECT_EQ(ints(*single.find("children_left")), W{-1});
  EXPECT_EQ(single.find("values")->as_array()[0].as_array()[0].as_number(), 4.0);
  // The Python method's compact text: keys sorted, integers without fractions.
  EXPECT_EQ(json::to_string(tree_shap_ensemble_json_impl(model_of({}, 2))),
            "{\"base_offset\":0.0,\"tree_output\":\"raw_value\",\"trees\":[]}");
  EXPECT_EQ(json::to_string(tree_shap_tree_json(Tree{leaf(2.0, 3.0)}, 0.5)),
            "{\"children_default\":[-1],\"children_left\":[-1],\"children_right\":[-1],\"features\":[-1],"
            "\"node_sample_weight\":[3.0],\"thresholds\":[0.0],\"values\":[[1.0]]}");
}

}  // namespace
}  // namespace vantrel::core

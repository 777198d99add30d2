#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "vantrel/core/predictors/linear.hpp"

namespace vantrel::core {
namespace {

LinearLeafFit fit(const std::vector<std::vector<double>>& x, const std::vector<double>& y, const std::vector<double>& w,
                  double lambda, std::vector<std::size_t> features) {
  return fit_linear_leaf(x, y, w, lambda, std::move(features));
}

TEST(BuilderLinearLeaf, RidgeLeavesTheInterceptUnpenalised) {
  const std::vector<std::vector<double>> x{{0}, {1}, {2}};
  const std::vector<double> y{1, 3, 5}, w{1, 1, 1};
  auto m = std::get<LinearLeafModel>(fit(x, y, w, 0.0, {0}));
  EXPECT_NEAR(m.intercept, 1.0, 1e-12);
  EXPECT_NEAR(m.coefficients[0], 2.0, 1e-12);
  m = std::get<LinearLeafModel>(fit(x, y, w, 1.0, {0}));
  EXPECT_NEAR(m.intercept, 5.0 / 3.0, 1e-12);
  EXPECT_NEAR(m.coefficients[0], 4.0 / 3.0, 1e-12);
  EXPECT_EQ(m.features, std::vector<std::size_t>{0});
  // No features: the intercept of an all-zero-weight system is 0.
  m = std::get<LinearLeafModel>(fit(x, y, {0, 0, 0}, 0.0, {}));
  EXPECT_EQ(m.intercept, 0.0);
}

TEST(BuilderLinearLeaf, RefusalsInOrder) {
  const std::vector<std::vector<double>> x{{0, 1}, {1, 0}, {2, 2}};
  const std::vector<double> y{1, 3, 5}, w{1, 1, 1};
  const struct {
    std::vector<std::vector<double>> x;
    std::vector<double> y, w;
    double lambda;
    std::vector<std::size_t> features;
    std::string message;
  } cases[] = {
      {x, {1, 3}, w, 0.0, {0}, "X, y, and weights must have the same row count"},
      {{}, {}, {}, 0.0, {0}, "linear leaf fit requires at least one row"},
      {x, y, w, NAN, {0}, "lambda_l2 must be finite and non-negative"},
      {x, y, w, -1.0, {0}, "lambda_l2 must be finite and non-negative"},
      {x, y, {1, -1, 1}, 0.0, {0}, "targets and weights must be finite, with non-negative weights"},
      {x, {1, NAN, 5}, w, 0.0, {0}, "targets and weights must be finite, with non-negative weights"},
      {x, y, w, 0.0, {5}, "feature index 5 is out of bounds"},
      {{{0, NAN}, {1, 0}, {2, 2}}, y, w, 0.0, {1}, "linear leaf features must be finite"},
      {x, y, {0, 0, 0}, 0.0, {0}, "linear system is singular"},
  };
  for (const auto& c : cases) {
    const auto r = fit(c.x, c.y, c.w, c.lambda, c.features);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.message;
    EXPECT_EQ(std::get<std::string>(r), c.message);
  }
  // -0 passes as a lambda and as a weight.
  EXPECT_TRUE(std::holds_alternative<LinearLeafModel>(fit(x, y, {1, -0.0, 1}, -0.0, {0})));
}

}  // namespace
}  // namespace vantrel::core

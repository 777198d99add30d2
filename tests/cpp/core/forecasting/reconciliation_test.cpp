#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/forecasting_support.hpp"
#include "vantrel/forecasting/reconciliation.hpp"

namespace vantrel::forecasting {
namespace {

using testing::invalid_input_message;
using Dense = std::vector<std::vector<double>>;

Dense multiply(const Dense& a, const Dense& b) {
  Dense out(a.size(), std::vector<double>(b.front().size(), 0.0));
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t k = 0; k < b.size(); ++k)
      for (std::size_t j = 0; j < b.front().size(); ++j) out[i][j] += a[i][k] * b[k][j];
  return out;
}

Dense transpose(const Dense& a) {
  Dense out(a.front().size(), std::vector<double>(a.size()));
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < a.front().size(); ++j) out[j][i] = a[i][j];
  return out;
}

// The inverse by elimination on [A | I] with full pivoting.
Dense inverse(Dense a) {
  const std::size_t n = a.size();
  Dense inv(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) inv[i][i] = 1.0;
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::abs(a[r][c]) > std::abs(a[p][c])) p = r;
    std::swap(a[c], a[p]);
    std::swap(inv[c], inv[p]);
    const double d = a[c][c];
    for (std::size_t j = 0; j < n; ++j) {
      a[c][j] /= d;
      inv[c][j] /= d;
    }
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = a[r][c];
      for (std::size_t j = 0; j < n; ++j) {
        a[r][j] -= f * a[c][j];
        inv[r][j] -= f * inv[c][j];
      }
    }
  }
  return inv;
}

Dense summing_matrix(const ForecastHierarchy& h) {
  Dense s(h.node_count(), std::vector<double>(h.bottom_count(), 0.0));
  for (std::size_t i = 0; i < h.node_count(); ++i)
    for (const auto& [position, weight] : h.summing_rows[i].entries) s[i][position] = weight;
  return s;
}

// S (S' W^-1 S)^-1 S' W^-1 y for a precision matrix W^-1.
Dense generalized_least_squares(const Dense& s, const Dense& precision, const Dense& y) {
  const Dense st = transpose(s);
  const Dense normal = multiply(multiply(st, precision), s);
  return multiply(multiply(multiply(multiply(s, inverse(normal)), st), precision), y);
}

void expect_matrix_near(const Dense& actual, const Dense& expected, double tolerance) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    ASSERT_EQ(actual[i].size(), expected[i].size());
    for (std::size_t j = 0; j < actual[i].size(); ++j) EXPECT_NEAR(actual[i][j], expected[i][j], tolerance) << i << "," << j;
  }
}

// total -> {a, b, c}; a -> {a1, a2}; b -> {b1, b2, b3}; c is a leaf one level up.
ForecastHierarchy sample_hierarchy() {
  return build_forecast_hierarchy({{"total", std::nullopt},
                                   {"a", "total"},
                                   {"b", "total"},
                                   {"a1", "a"},
                                   {"a2", "a"},
                                   {"b1", "b"},
                                   {"b2", "b"},
                                   {"b3", "b"},
                                   {"c", "total"}});
}

const Dense base = {{100, 110}, {40, 45}, {50, 52}, {15, 20}, {22, 26}, {10, 12}, {18, 17}, {25, 20}, {9, 11}};

Dense reconcile(ReconciliationMethod method, const Dense& y = base) {
  return HierarchicalReconciler(sample_hierarchy(), std::move(method), "cpu").reconcile(y);
}

TEST(ReconciliationTest, LeastSquaresMethodsMatchTheDenseFormula) {
  const ForecastHierarchy h = sample_hierarchy();
  const Dense s = summing_matrix(h);
  const std::size_t n = h.node_count();
  Dense identity(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) identity[i][i] = 1.0;
  expect_matrix_near(reconcile(OlsReconciliation{}), generalized_least_squares(s, identity, base), 1e-9);

  const std::vector<double> variances = {4, 2, 3, 1, 1.5, 0.5, 0.7, 0.9, 1.2};
  Dense wls_precision(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) wls_precision[i][i] = 1.0 / variances[i];
  expect_matrix_near(reconcile(WlsReconciliation{variances}), generalized_least_squares(s, wls_precision, base), 1e-9);

  // Residuals: 9 nodes x 12 observations.
  Dense residuals(n, std::vector<double>(12));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t t = 0; t < 12; ++t) residuals[i][t] = std::sin(1.3 * static_cast<double>(i + 1) * static_cast<double>(t + 1)) * (1.0 + 0.1 * i);
  for (const double shrinkage : {0.0, 0.3, 1.0}) {
    Dense covariance(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t k = 0; k < n; ++k) {
        double mi = 0, mk = 0;
        for (std::size_t t = 0; t < 12; ++t) {
          mi += residuals[i][t] / 12;
          mk += residuals[k][t] / 12;
        }
        double sum = 0;
        for (std::size_t t = 0; t < 12; ++t) sum += (residuals[i][t] - mi) * (residuals[k][t] - mk);
        covariance[i][k] = sum / 11 * (i == k ? 1.0 : 1.0 - shrinkage);
      }
    }
    expect_matrix_near(reconcile(MinTraceReconciliation{residuals, shrinkage}),
                       generalized_least_squares(s, inverse(covariance), base), 1e-7);
  }
  // Full shrinkage is weighted least squares with the residual variances.
  std::vector<double> residual_variances(n);
  for (std::size_t i = 0; i < n; ++i) {
    double m = 0;
    for (const double v : residuals[i]) m += v / 12;
    double sum = 0;
    for (const double v : residuals[i]) sum += (v - m) * (v - m);
    residual_variances[i] = sum / 11;
  }
  expect_matrix_near(reconcile(MinTraceReconciliation{residuals, 1.0}), reconcile(WlsReconciliation{residual_variances}),
                     1e-9);
}

TEST(ReconciliationTest, AllocationMethodsMatchTheirFormulas) {
  const ForecastHierarchy h = sample_hierarchy();
  const Dense s = summing_matrix(h);
  // Bottom-up: S times the bottom base forecasts.
  Dense bottom(h.bottom_count(), std::vector<double>(2));
  for (std::size_t j = 0; j < h.bottom_count(); ++j) bottom[j] = base[h.bottom_nodes[j]];
  EXPECT_EQ(reconcile(BottomUpReconciliation{}), multiply(s, bottom));

  // Top-down: the total split in proportion to the bottom forecasts of each step.
  Dense top(h.bottom_count(), std::vector<double>(2));
  for (std::size_t step = 0; step < 2; ++step) {
    double sum = 0;
    for (std::size_t j = 0; j < h.bottom_count(); ++j) sum += bottom[j][step];
    for (std::size_t j = 0; j < h.bottom_count(); ++j) top[j][step] = base[0][step] * bottom[j][step] / sum;
  }
  expect_matrix_near(reconcile(TopDownReconciliation{}), multiply(s, top), 1e-12);

  // Middle-out at level 1: a and b split over their leaves; the leaf c (level 1 itself) keeps its
  // forecast. At level 2 the shallower leaf c keeps its own base forecast too.
  Dense middle(h.bottom_count(), std::vector<double>(2));
  for (std::size_t step = 0; step < 2; ++step) {
    const double a_sum = base[3][step] + base[4][step];
    const double b_sum = base[5][step] + base[6][step] + base[7][step];
    middle[0][step] = base[1][step] * base[3][step] / a_sum;
    middle[1][step] = base[1][step] * base[4][step] / a_sum;
    for (std::size_t k = 0; k < 3; ++k) middle[2 + k][step] = base[2][step] * base[5 + k][step] / b_sum;
    middle[5][step] = base[8][step];
  }
  expect_matrix_near(reconcile(MiddleOutReconciliation{1}), multiply(s, middle), 1e-12);
  // At the depth of the deepest leaves middle-out is bottom-up, the shallower leaf included.
  expect_matrix_near(reconcile(MiddleOutReconciliation{2}), reconcile(BottomUpReconciliation{}), 1e-12);
}

TEST(ReconciliationTest, SmallCasesAndFailures) {
  const ForecastHierarchy total = build_forecast_hierarchy({{"t", std::nullopt}, {"x", "t"}, {"y", "t"}});
  const auto run = [&](ReconciliationMethod method, const Dense& y) {
    return HierarchicalReconciler(total, std::move(method), std::nullopt).reconcile(y);
  };
  EXPECT_EQ(run(TopDownReconciliation{}, {{100}, {30}, {10}}), (Dense{{100}, {75}, {25}}));
  const Dense ols = run(OlsReconciliation{}, {{10}, {4}, {4}});
  EXPECT_NEAR(ols[1][0], 14.0 / 3.0, 1e-12);
  EXPECT_NEAR(ols[0][0], 28.0 / 3.0, 1e-12);
  expect_matrix_near(run(WlsReconciliation{{1, 1, 1}}, {{10}, {4}, {4}}), ols, 1e-12);

  const ForecastHierarchy single = build_forecast_hierarchy({{"only", std::nullopt}});
  for (ReconciliationMethod method : std::vector<ReconciliationMethod>{
           BottomUpReconciliation{}, OlsReconciliation{}, WlsReconciliation{{2.0}}, TopDownReconciliation{},
           MiddleOutReconciliation{0}}) {
    expect_matrix_near(HierarchicalReconciler(single, method, "cpu").reconcile({{3, 4}}), {{3, 4}}, 1e-12);
  }

  const ForecastHierarchy forest = build_forecast_hierarchy({{"r1", std::nullopt}, {"r2", std::nullopt}});
  EXPECT_EQ(invalid_input_message([&] { HierarchicalReconciler(forest, TopDownReconciliation{}, "cpu").reconcile({{1}, {2}}); }),
            "top-down reconciliation requires exactly one hierarchy root");
  EXPECT_EQ(HierarchicalReconciler(forest, OlsReconciliation{}, "cpu").reconcile({{1}, {2}}), (Dense{{1}, {2}}));

  struct Case {
    ReconciliationMethod method;
    Dense y;
    std::string message;
  };
  const std::vector<Case> cases = {
      {BottomUpReconciliation{}, {{1}, {2}}, "expected 3 forecast rows, got 2"},
      {BottomUpReconciliation{}, {{}, {}, {}}, "forecasts must contain at least one horizon"},
      {BottomUpReconciliation{}, {{1}, {2, 3}, {4}}, "all forecast rows must have the same horizon length"},
      {BottomUpReconciliation{}, {{1}, {NAN}, {4}}, "forecasts must contain only finite values"},
      {TopDownReconciliation{}, {{1}, {0}, {0}}, "top-down and middle-out allocation bases must have a positive finite sum"},
      {TopDownReconciliation{}, {{1}, {-1}, {2}}, "top-down and middle-out allocation bases must be finite and nonnegative"},
      {MiddleOutReconciliation{4}, {{1}, {1}, {1}}, "hierarchy has no nodes at middle-out level 4"},
      {WlsReconciliation{{1, 1}}, {{1}, {1}, {1}}, "expected 3 reconciliation variances, got 2"},
      {WlsReconciliation{{1, 0, 1}}, {{1}, {1}, {1}}, "reconciliation variances must be finite and positive"},
      {MinTraceReconciliation{{{1, -1}, {1, -1}, {1, -1}}, 1.5}, {{1}, {1}, {1}}, "MinT shrinkage must be finite and between 0 and 1"},
      {MinTraceReconciliation{{{1}, {1}, {1}}, 0.5}, {{1}, {1}, {1}}, "MinT residuals require at least two observations"},
      {MinTraceReconciliation{{{1, 2}, {1}, {1, 2}}, 0.5}, {{1}, {1}, {1}}, "all forecast rows must have the same horizon length"},
      // A rank-one covariance without shrinkage.
      {MinTraceReconciliation{{{1, -1}, {1, -1}, {1, -1}}, 0.0}, {{1}, {1}, {1}}, "reconciliation normal equations are singular"},
  };
  for (const Case& c : cases) EXPECT_EQ(invalid_input_message([&] { run(c.method, c.y); }), c.message);
}

TEST(ReconciliationTest, ProportionalTotals) {
  const auto close = [](const std::vector<double>& a, const std::vector<double>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-12);
  };
  close(forecast_proportional_total_reconciliation(std::vector<double>{1, 3}, 8, 1), {2, 6});
  close(forecast_proportional_total_reconciliation(std::vector<double>{1, 3}, 8, 0.5), {1.5, 4.5});
  close(forecast_proportional_total_reconciliation(std::vector<double>{-1, 1}, 8, 1), {0, 8});
  close(forecast_proportional_total_reconciliation(std::vector<double>{-1, -3}, -8, 1), {-2, -6});
  struct Case {
    std::vector<double> values;
    double target, gamma;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, 1, 1, "proportional reconciliation requires at least one base value"},
      {{1}, INFINITY, 1, "proportional reconciliation target total must be finite"},
      {{1}, 1, 1.5, "proportional reconciliation gamma must be finite and between 0 and 1"},
      {{1, NAN}, 1, 1, "proportional reconciliation base values must be finite"},
      {{0, 0}, 8, 1, "proportional reconciliation cannot allocate a target total when the allocation basis sums to zero"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(invalid_input_message([&] { forecast_proportional_total_reconciliation(c.values, c.target, c.gamma); }),
              c.message);
  }
}

}  // namespace
}  // namespace vantrel::forecasting

#include <algorithm>
#include <numeric>

#include "test_support.hpp"
#include "vantrel/prob/conformal/nearest_conformal.hpp"
#include "vantrel/prob/conformal/split_conformal.hpp"

namespace vantrel::prob {
namespace {

using namespace testing;

// Per query: every row sorted by (squared distance, row), the first k residuals, the split rule.
Values brute_force(const Values& residuals, const Values& cx, const Values& cy, const Values& qx, const Values& qy,
                   std::size_t k, double alpha) {
  Values out;
  for (std::size_t q = 0; q < qx.size(); ++q) {
    std::vector<std::size_t> rows(cx.size());
    std::iota(rows.begin(), rows.end(), std::size_t{0});
    const auto distance = [&](std::size_t i) {
      return (cx[i] - qx[q]) * (cx[i] - qx[q]) + (cy[i] - qy[q]) * (cy[i] - qy[q]);
    };
    std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) { return distance(a) < distance(b); });
    Values nearest;
    for (std::size_t r = 0; r < std::min(k, rows.size()); ++r) nearest.push_back(residuals[rows[r]]);
    out.push_back(conformal_residual_quantile(nearest, alpha));
  }
  return out;
}

// Two clusters: around the origin (small residuals) and around (10, 10) (large residuals).
struct TinySet {
  Values x{0.0, 1.0, 0.0, 10.0, 11.0, 10.0};
  Values y{0.0, 0.0, 1.0, 10.0, 10.0, 11.0};
  Values actual{0.1, 0.2, 0.3, 5.0, 7.0, 6.0};
  Values prediction{0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
};

TEST(NearestConformal, EachQueryUsesItsOwnNeighbourhood) {
  const TinySet s;
  // k = 3, alpha 0.5: k-th = ceil(0.5 · 4) = 2nd smallest of the three nearest residuals.
  const Values result = nearest_conformal_residual_quantiles(s.actual, s.prediction, s.x, s.y, Values{0.2, 10.4},
                                                             Values{0.1, 10.2}, 3, layout, 0.5);
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0], 0.2);
  EXPECT_EQ(result[1], 6.0);
  // Larger than the set: every query gets the quantile of all rows.
  const Values all = nearest_conformal_residual_quantiles(s.actual, s.prediction, s.x, s.y, Values{0.0, 50.0, -7.0},
                                                          Values{0.0, 50.0, 3.0}, 100, layout, 0.3);
  const double every_row = split_conformal_residual_quantile(s.actual, s.prediction, layout, 0.3);
  EXPECT_EQ(all, (Values{every_row, every_row, every_row}));
}

TEST(NearestConformal, TiesGoToTheLowerRowAndACoincidentRowRanksFirst) {
  // Rows 0 and 1 are both at distance 1 from the query; row 2 coincides with the second query.
  const Values x{-1.0, 1.0, 3.0, 3.0};
  const Values y{0.0, 0.0, 4.0, 4.0};
  const Values actual{7.0, 2.0, 9.0, 1.0};
  const Values zeros(4, 0.0);
  EXPECT_EQ(nearest_conformal_residual_quantiles(actual, zeros, x, y, Values{0.0, 3.0}, Values{0.0, 4.0}, 1, layout, 0.5),
            (Values{7.0, 9.0}));
}

TEST(NearestConformal, AgreesWithAFullSortPerQuery) {
  const std::size_t n = 300, queries = 80;
  Values cx = uniform_values(n, 80, 0.0, 10.0);
  Values cy = uniform_values(n, 81, 0.0, 10.0);
  for (std::size_t i = 0; i < n; i += 4) {  // lattice points make exact distance ties
    cx[i] = std::round(cx[i]);
    cy[i] = std::round(cy[i]);
  }
  const Values actual = uniform_values(n, 82, -2.0, 2.0);
  const Values prediction = uniform_values(n, 83, -2.0, 2.0);
  Values qx = uniform_values(queries, 84, -1.0, 11.0);
  Values qy = uniform_values(queries, 85, -1.0, 11.0);
  for (std::size_t q = 0; q < queries; q += 5) {
    qx[q] = std::round(qx[q]) + 0.5;
    qy[q] = std::round(qy[q]);
  }
  Values residuals(n);
  for (std::size_t i = 0; i < n; ++i) residuals[i] = std::fabs(actual[i] - prediction[i]);
  for (const std::size_t k : {1u, 7u, 50u, 300u}) {
    EXPECT_EQ(nearest_conformal_residual_quantiles(actual, prediction, cx, cy, qx, qy, k, layout, 0.1),
              brute_force(residuals, cx, cy, qx, qy, k, 0.1))
        << k;
  }
}

TEST(NearestConformal, ValidationMessages) {
  const TinySet s;
  const Values one{1.0};
  const Values huge{1e308, 0.0};
  const Values far{-1e308, 0.0};
  expect_messages({
      {"backend before everything", [&] { nearest_conformal_residual_quantiles({}, {}, {}, {}, {}, {}, 0, {}, 2.0, "nope"); },
       unknown_backend},
      {"layout", [&] { nearest_conformal_residual_quantiles({}, {}, {}, {}, {}, {}, 0, {}, 2.0); },
       "training split must contain at least one row"},
      {"alpha", [&] { nearest_conformal_residual_quantiles({}, {}, {}, {}, {}, {}, 0, layout, 2.0); },
       "alpha must be finite and in (0, 1)"},
      {"calibration_x against actual",
       [&] { nearest_conformal_residual_quantiles(s.actual, s.prediction, one, one, one, one, 1, layout, 0.1); },
       "calibration_x and actual must have the same length"},
      {"calibration_x against calibration_y first",
       [&] { nearest_conformal_residual_quantiles(s.actual, s.prediction, one, s.y, one, one, 1, layout, 0.1); },
       "calibration_x and calibration_y must have the same length"},
      {"queries", [&] { nearest_conformal_residual_quantiles(s.actual, s.prediction, s.x, s.y, {}, {}, 1, layout, 0.1); },
       "query_x and query_y must contain at least one value"},
      {"neighbor count", [&] { nearest_conformal_residual_quantiles(s.actual, s.prediction, s.x, s.y, one, one, 0, layout, 0.1); },
       "neighbor_count must be positive"},
      {"overflowing residual among the neighbours",
       [&] { nearest_conformal_residual_quantiles(huge, far, Values{0.0, 9.0}, Values{0.0, 9.0}, one, one, 1, layout, 0.1); },
       "residuals must contain only finite values"},
      {"overflowing residual elsewhere is not used",
       [&] { nearest_conformal_residual_quantiles(huge, far, Values{0.0, 1.0}, Values{0.0, 1.0}, one, one, 1, layout, 0.1); },
       "<no error>"},
  });
}

}  // namespace
}  // namespace vantrel::prob

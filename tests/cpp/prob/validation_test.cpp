#include <algorithm>
#include <limits>

#include "test_support.hpp"
#include "vantrel/prob/validation.hpp"

namespace vantrel::prob {
namespace {

using namespace testing;

TEST(Validation, PairedValuesReportValuesBeforeLengths) {
  expect_messages({
      {"second list not finite", [] { check_paired_values(Values{1.0}, "actual", Values{nan, 2.0}, "prediction"); },
       "prediction must contain only finite values"},
      {"first list first", [] { check_paired_values(Values{inf}, "actual", Values{nan}, "prediction"); },
       "actual must contain only finite values"},
      {"lengths", [] { check_paired_values(Values{1.0}, "a", Values{1.0, 2.0}, "b"); }, "a and b must have the same length"},
      {"both empty", [] { check_paired_values(Values{}, "a", Values{}, "b"); }, "a and b must contain at least one value"},
      {"passes", [] { check_paired_values(Values{1.0, -0.0}, "a", Values{3.0, 4.0}, "b"); }, "<no error>"},
  });
}

TEST(Validation, AlphaIsTheOpenUnitInterval) {
  const double subnormal = std::numeric_limits<double>::denorm_min();
  for (const double ok : {0.5, subnormal, std::nextafter(1.0, 0.0)}) {
    EXPECT_EQ(error_of([&] { check_alpha(ok); }), "<no error>") << ok;
  }
  for (const double bad : {1.0, 0.0, -0.0, -0.5, nan, inf, -inf}) {
    EXPECT_EQ(error_of([&] { check_alpha(bad); }), "alpha must be finite and in (0, 1)") << bad;
  }
}

TEST(Validation, SplitLayoutOrder) {
  const std::string training = "training split must contain at least one row";
  const std::string overlap = "training rows must end before calibration rows start";
  const std::string calibration = "calibration split must contain at least one row";
  const std::string test = "calibration rows must end before test rows start";
  struct Case {
    ConformalSplitLayout layout;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{{{1, 1, 2, 2}, "<no error>"},
                                         {{0, 1, 2, 3}, training},
                                         {{2, 1, 3, 4}, overlap},
                                         {{1, 2, 2, 3}, calibration},
                                         {{1, 1, 3, 2}, test},
                                         {{0, 0, 0, 0}, training},
                                         {{5, 5, 6, 7}, "<no error>"}}) {
    EXPECT_EQ(error_of([&] { check_split_layout(c.layout); }), c.message)
        << c.layout.train_end_exclusive << " " << c.layout.calibration_start << " "
        << c.layout.calibration_end_exclusive << " " << c.layout.test_start;
  }
}

TEST(Validation, QuantileRowsCheckLevelsThenRowsThenActual) {
  const Values levels{0.1, 0.9};
  const Table good{{1.0, 2.0}, {3.0, 4.0}};
  expect_messages({
      {"no actual", [&] { check_quantile_rows(Values{}, levels, Table{}); }, "actual must contain at least one value"},
      {"row count", [&] { check_quantile_rows(Values{1.0}, levels, good); },
       "actual and predictions must have the same row count"},
      {"level 1 before a short row", [&] { check_quantile_rows(Values{1.0}, Values{0.1, 1.0}, Table{{1.0}}); },
       "alpha must be finite and in (0, 1)"},
      {"short row", [&] { check_quantile_rows(Values{1.0, 2.0}, levels, Table{{1.0, 2.0}, {3.0}}); },
       "each prediction row must match quantiles length"},
      {"a bad row is reported before a later short row",
       [&] { check_quantile_rows(Values{1.0, 2.0}, levels, Table{{nan, 2.0}, {3.0}}); },
       "prediction row must contain only finite values"},
      {"actual last", [&] { check_quantile_rows(Values{inf, 2.0}, levels, good); }, "actual must contain only finite values"},
      {"unsorted levels and rows pass", [&] { check_quantile_rows(Values{1.0}, Values{0.9, 0.1}, Table{{5.0, 1.0}}); },
       "<no error>"},
      {"no levels pass", [&] { check_quantile_rows(Values{1.0}, Values{}, Table{{}}); }, "<no error>"},
  });
}

TEST(Validation, SampleWeights) {
  const Values anchor{1.0, 2.0};
  expect_messages({
      {"zeros", [&] { check_sample_weights(anchor, Values{0.0, 0.0}, "actual"); },
       "sample_weight must contain at least one positive value"},
      {"negative", [&] { check_sample_weights(anchor, Values{1.0, -1.0}, "actual"); }, "sample_weight must be nonnegative"},
      {"length", [&] { check_sample_weights(anchor, Values{1.0}, "targets"); },
       "targets and sample_weight must have the same length"},
      {"not finite", [&] { check_sample_weights(anchor, Values{nan, 1.0}, "actual"); },
       "sample_weight must contain only finite values"},
  });
  EXPECT_EQ(check_sample_weights(anchor, Values{0.0, 2.5}, "actual"), 2.5);
}

TEST(RowsView, BlocksAndNestedRowsReadAlike) {
  const Values block{1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
  const RowsView flat(block, 3, 2);
  const Table nested{{1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0}};
  const RowsView rows(nested);
  ASSERT_EQ(flat.size(), 3u);
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::equal(flat[i].begin(), flat[i].end(), rows[i].begin(), rows[i].end())) << i;
  }
  EXPECT_THROW(RowsView(block, 4, 2), std::invalid_argument);
  EXPECT_THROW(RowsView(block, std::numeric_limits<std::size_t>::max(), 2), std::invalid_argument);
}

}  // namespace
}  // namespace vantrel::prob

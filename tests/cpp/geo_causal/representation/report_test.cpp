#include <cmath>
#include <limits>
#include <random>

#include "representation/closed_form.hpp"
#include "test_support.hpp"
#include "vantrel/geo_causal/representation.hpp"

namespace vantrel::geo_causal {
namespace {

using testing::error_of;
using Rows = std::vector<std::vector<double>>;

InvariantRepresentationReport report_of(const Rows& features, const std::vector<double>& outcomes,
                                        const std::vector<std::string>& regions, std::string_view heldout,
                                        std::optional<std::string_view> backend = std::string_view("cpu")) {
  const accel::Matrix<double> x = accel::matrix_from_rows(features);
  return invariant_representation_report(x.view(), outcomes, regions, heldout, backend);
}

TEST(RepresentationReportTest, SmallExample) {
  const InvariantRepresentationReport r = report_of({{0}, {1}, {2}, {3}}, {0, 1, 2, 3}, {"a", "a", "b", "b"}, "b");
  EXPECT_EQ(r.transformed_features, (Rows{{1}, {2}, {1}, {2}}));
  EXPECT_EQ(r.heldout_region, "b");
  // Raw model: intercept ~1e-6, weight ~0.999998; held-out errors of 3e-6 and 5e-6.
  EXPECT_NEAR(r.raw_rmse, std::sqrt((9e-12 + 25e-12) / 2.0), 1e-9);
  EXPECT_NEAR(r.invariant_rmse, 2.0, 1e-5);
  EXPECT_NEAR(r.improvement, r.raw_rmse - r.invariant_rmse, 0.0);
  EXPECT_NEAR(r.losses.at("invariant_risk_penalty"), 2.0, 1e-5);
  EXPECT_NEAR(r.losses.at("supervised_outcome_loss"), 1e-12, 1e-11);
  EXPECT_EQ(r.losses.at("domain_adversarial_loss"), 0.0);
  EXPECT_EQ(r.losses.at("treatment_balance_penalty"), 0.0);
  EXPECT_EQ(r.losses.at("representation_smoothness_penalty"), 1.0);
  EXPECT_EQ(r.warnings, std::vector<std::string>{std::string(representation_warning)});
  EXPECT_EQ(r.metadata, (std::map<std::string, std::string>{
                            {"accelerated_operations", "dense_ridge_products,affine_scoring,pairwise_domain_distance"},
                            {"backend_requested", "cpu"},
                            {"backend_selected", "cpu"},
                            {"counterfactual_net", "CounterfactualRepresentationNet"},
                            {"domain_encoder", "DomainAdversarialGeoEncoder"},
                            {"model_class", "InvariantRiskEncoder"},
                            {"supplements", "SyntheticDIDEstimator,GeoExperimentDesigner"},
                            {"treatment_head", "TreatmentEffectRepresentationHead"}}));
}

TEST(RepresentationReportTest, AgreesWithAnIndependentComputation) {
  const std::size_t n = 60;
  const std::size_t width = 3;
  std::mt19937 engine(5);
  std::normal_distribution<double> normal(0.0, 1.0);
  const std::vector<std::string> labels = {"north", "South", "east"};
  Rows x(n, std::vector<double>(width));
  std::vector<double> y(n);
  std::vector<std::string> regions(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t r = (i * 7) % 3;
    regions[i] = labels[r];
    for (std::size_t j = 0; j < width; ++j) x[i][j] = normal(engine) + 2.0 * static_cast<double>(r) * (j + 1);
    y[i] = 1.0 + x[i][0] - 0.5 * x[i][2] + static_cast<double>(r) + 0.1 * normal(engine);
  }
  const InvariantRepresentationReport r = report_of(x, y, regions, "east");

  // z = (x - region mean) + overall mean.
  std::map<std::string, std::vector<double>> sums;
  std::map<std::string, double> counts;
  std::vector<double> overall(width, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    auto& s = sums.try_emplace(regions[i], width, 0.0).first->second;
    for (std::size_t j = 0; j < width; ++j) {
      s[j] += x[i][j];
      overall[j] += x[i][j] / n;
    }
    counts[regions[i]] += 1.0;
  }
  Rows z(n, std::vector<double>(width));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < width; ++j) {
      z[i][j] = (x[i][j] - sums[regions[i]][j] / counts[regions[i]]) + overall[j];
      EXPECT_NEAR(r.transformed_features[i][j], z[i][j], 1e-12);
    }
  }
  std::vector<std::size_t> training;
  std::vector<std::size_t> heldout;
  for (std::size_t i = 0; i < n; ++i) (regions[i] == "east" ? heldout : training).push_back(i);
  auto mse = [&](const Rows& rows, const std::vector<double>& beta, const std::vector<std::size_t>& listed) {
    double s = 0.0;
    for (const std::size_t i : listed) {
      const double e = testing::predict(beta, rows[i]) - y[i];
      s += e * e;
    }
    return s / static_cast<double>(listed.size());
  };
  const std::vector<double> raw = testing::closed_form_ridge(x, y, training);
  const std::vector<double> invariant = testing::closed_form_ridge(z, y, training);
  EXPECT_NEAR(r.raw_rmse, std::sqrt(mse(x, raw, heldout)), 1e-9);
  EXPECT_NEAR(r.invariant_rmse, std::sqrt(mse(z, invariant, heldout)), 1e-9);
  EXPECT_NEAR(r.losses.at("supervised_outcome_loss"), mse(z, invariant, training), 1e-9);
  EXPECT_EQ(r.losses.at("invariant_risk_penalty"), std::fabs(r.improvement));
  EXPECT_LT(r.losses.at("domain_adversarial_loss"), 1e-12);
  EXPECT_EQ(r.losses.at("domain_adversarial_loss"), r.losses.at("treatment_balance_penalty"));
  double l1 = 0.0;
  for (std::size_t i = 1; i < n; ++i) {
    double d = 0.0;
    for (std::size_t j = 0; j < width; ++j) d += std::fabs(z[i - 1][j] - z[i][j]);
    l1 += d;
  }
  EXPECT_NEAR(r.losses.at("representation_smoothness_penalty"), l1 / (n - 1), 1e-12);
}

TEST(RepresentationReportTest, Refusals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Rows features;
    std::vector<double> outcomes;
    std::vector<std::string> regions;
    std::string heldout;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no rows", {}, {}, {}, "a", "features must be a non-empty matrix"},
      {"empty first row", {{}, {1.0}}, {1, 2}, {"a", "b"}, "a", "features must be a non-empty matrix"},
      {"two outcomes for three rows", {{1}, {2}, {3}}, {1, 2}, {"a", "b", "b"}, "a",
       "features, outcomes, and regions must have matching row counts"},
      {"regions short", {{1}, {2}}, {1, 2}, {"a"}, "a", "features, outcomes, and regions must have matching row counts"},
      {"ragged", {{1, 2}, {3}}, {1, 2}, {"a", "b"}, "a", "feature rows must be finite with fixed width"},
      {"NaN feature", {{1, 2}, {3, nan}}, {1, 2}, {"a", "b"}, "a", "feature rows must be finite with fixed width"},
      {"NaN outcome", {{1}, {2}}, {1, nan}, {"a", "b"}, "a", "outcomes must be finite"},
      {"held-out region absent", {{1}, {2}}, {1, 2}, {"a", "b"}, "c",
       "heldout_region must have both held-out and training rows"},
      {"held-out region everywhere", {{1}, {2}}, {1, 2}, {"a", "a"}, "a",
       "heldout_region must have both held-out and training rows"},
      {"letter case makes another region", {{1}, {2}}, {1, 2}, {"A", "A"}, "a",
       "heldout_region must have both held-out and training rows"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { report_of(c.features, c.outcomes, c.regions, c.heldout); }), c.message) << c.name;
  }
  // An unavailable backend is refused before any mean is computed.
  const std::string refusal = [] {
    try {
      const std::array operations = {accel::AcceleratorOperation::Affine, accel::AcceleratorOperation::Dense,
                                     accel::AcceleratorOperation::PairwiseDistance};
      accel::select_backend_for_operations(std::string_view("metal"), operations);
    } catch (const accel::AcceleratorError& error) {
      return std::string(error.what());
    }
    return std::string("<no error>");
  }();
  EXPECT_EQ(error_of([&] { report_of({{1}, {2}}, {1, 2}, {"a", "b"}, "a", std::string_view("metal")); }), refusal);
}

TEST(RepresentationReportTest, OneTrainingRowAndCaseSensitiveRegions) {
  const InvariantRepresentationReport r = report_of({{1, 0}, {2, 1}, {3, 5}}, {1, 2, 4}, {"A", "a", "a"}, "a");
  EXPECT_TRUE(std::isfinite(r.raw_rmse));
  EXPECT_TRUE(std::isfinite(r.invariant_rmse));
  // The single training row of region "A" is its own region mean.
  EXPECT_EQ(r.transformed_features[0], (std::vector<double>{2.0, 2.0}));
}

TEST(RepresentationReportTest, CompactJsonWithSortedMaps) {
  const accel::Matrix<double> x = accel::matrix_from_rows(Rows{{0}, {1}, {2}, {3}});
  const std::vector<double> y = {0, 1, 2, 3};
  const std::vector<std::string> regions = {"a", "a", "b", "b"};
  const std::string text = representation_report_json(x.view(), y, regions, "b", std::string_view("cpu"));
  EXPECT_EQ(text.find_first_of(" \n"), text.find(" learning does not prove")) << text;
  EXPECT_EQ(text.rfind("{\"transformed_features\":[[1.0],[2.0],[1.0],[2.0]],\"heldout_region\":\"b\",\"raw_rmse\":", 0),
            0u);
  std::size_t position = 0;
  for (const char* key : {"\"invariant_rmse\":", "\"improvement\":", "\"losses\":{\"domain_adversarial_loss\":0.0,",
                          "\"invariant_risk_penalty\":", "\"representation_smoothness_penalty\":1.0,",
                          "\"supervised_outcome_loss\":", "\"treatment_balance_penalty\":0.0},",
                          "\"warnings\":[\"Representation learning does not prove causal identification; use it only "
                          "as a supplement to an identified design.\"],",
                          "\"metadata\":{\"accelerated_operations\":", "\"backend_requested\":\"cpu\"",
                          "\"treatment_head\":\"TreatmentEffectRepresentationHead\"}}"}) {
    const std::size_t found = text.find(key, position);
    ASSERT_NE(found, std::string::npos) << key << "\n" << text;
    position = found;
  }
}

}  // namespace
}  // namespace vantrel::geo_causal

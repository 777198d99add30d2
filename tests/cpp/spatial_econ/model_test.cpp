#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "test_support.hpp"
#include "vantrel/spatial_econ/fit.hpp"
#include "vantrel/spatial_econ/model.hpp"

namespace vantrel::spatial_econ {
namespace {

using testing::error_of;

SpatialRegressionModel fitted(SpatialModelKind kind) {
  const auto w = testing::lattice(6, 6);
  accel::Matrix<double> x = accel::Matrix<double>::filled(36, 1);
  std::vector<double> y(36);
  const std::vector<double> noise = testing::normals(36, 5);
  for (std::size_t i = 0; i < 36; ++i) {
    x.values[i] = static_cast<double>((i * 7) % 11);
    y[i] = 1.0 + 0.5 * x.values[i] + noise[i];
  }
  y = testing::solve_by_iteration(w, y, 0.3);
  return fit_spatial_regression(kind, x, y, w);
}

std::string temp_path(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("vantrel_spatial_" + std::to_string(::getpid()) + "_" + name))
      .string();
}

// The text of a model file with `from` replaced by `to` (once).
std::string edited(const SpatialRegressionModel& m, const std::string& from, const std::string& to) {
  std::string text = spatial_regression_model_to_json(m);
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string load_error(const std::string& text) {
  return error_of([&] { spatial_regression_model_from_json(text); });
}

TEST(SpatialModelFile, RoundTripsEveryKind) {
  for (const SpatialModelKind kind :
       {SpatialModelKind::Ols, SpatialModelKind::SpatialLag, SpatialModelKind::SpatialError,
        SpatialModelKind::SpatialDurbin, SpatialModelKind::SpatialTwoStageLeastSquares}) {
    const SpatialRegressionModel m = fitted(kind);
    const std::string path = temp_path("round_trip.json");
    save_spatial_regression_model(m, path);
    EXPECT_EQ(load_spatial_regression_model(path), m) << spatial_model_kind_name(kind);
    std::filesystem::remove(path);
  }
  const std::string text = spatial_regression_model_to_json(fitted(SpatialModelKind::SpatialError));
  EXPECT_EQ(text.rfind("{\n  \"kind\": \"SpatialError\",\n  \"intercept\": ", 0), 0u) << text.substr(0, 60);
  EXPECT_NE(text.find("\"rho\": null"), std::string::npos);
  const std::string diagnostics = spatial_diagnostics_json(fitted(SpatialModelKind::SpatialError));
  EXPECT_NE(diagnostics.find("\"rho\":null"), std::string::npos);
  EXPECT_NE(diagnostics.find("\"direct_effects\":null,\"indirect_effects\":null,\"total_effects\":null}"),
            std::string::npos);
}

TEST(SpatialModelFile, ReaderRulesAndLoadChecks) {
  const SpatialRegressionModel lag = fitted(SpatialModelKind::SpatialLag);
  const SpatialRegressionModel durbin = fitted(SpatialModelKind::SpatialDurbin);
  const SpatialRegressionModel ols = fitted(SpatialModelKind::Ols);
  const SpatialRegressionModel two_stage = fitted(SpatialModelKind::SpatialTwoStageLeastSquares);
  const std::string numeric = "serialized spatial regression model contains invalid numeric state";
  const std::string dims = "serialized spatial regression model has inconsistent dimensions";
  const std::string kind = "serialized spatial regression model kind does not match its parameters";
  const std::string diag = "serialized spatial regression model has inconsistent diagnostics";
  const auto starts = [](const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; };

  // A file without a backend, or with extra keys, loads.
  const std::string backend_key = ",\n  \"backend\": {";
  std::string no_backend = spatial_regression_model_to_json(lag);
  no_backend = no_backend.substr(0, no_backend.find(backend_key)) + "\n}";
  const SpatialRegressionModel reread = spatial_regression_model_from_json(no_backend);
  EXPECT_EQ(reread.backend.requested, "cpu");
  EXPECT_EQ(reread.backend.selected, "cpu");
  EXPECT_EQ(load_error(edited(lag, "\"kind\"", "\"extra\": [1, {\"a\": 2}],\n  \"kind\"")), "<no error>");

  struct Case {
    std::string text;
    std::string expected;  // a prefix of the error
  };
  const std::vector<Case> cases = {
      {edited(lag, "\"rho\": 0.", "\"rho\": null, \"ignored\": 0."), kind},
      {edited(lag, "\"kind\": \"SpatialLag\"", "\"kind\": \"SpatialLag\", \"kind\": \"SpatialLag\""),
       "serialization error: duplicate field `kind`"},
      {edited(lag, "\"SpatialLag\"", "\"Lag\""),
       "serialization error: unknown variant `Lag`, expected one of `Ols`, `SpatialLag`, `SpatialError`, "
       "`SpatialDurbin`, `SpatialTwoStageLeastSquares`"},
      {edited(lag, "\"SpatialLag\"", "{\"SpatialLag\": null}"), "<no error>"},
      {edited(lag, "\"SpatialLag\"", "3"), "serialization error: "},
      {edited(durbin, "\"durbin_coefficients\": [", "\"durbin_coefficients\": [1.0, "), dims},
      {edited(two_stage, "\"log_likelihood\": null", "\"log_likelihood\": 1.5"), diag},
      {edited(ols, "\"bic\": ", "\"bic\": null, \"was\": "), diag},
      {edited(ols, "\"direct_effects\": null", "\"direct_effects\": []"), diag},
      {edited(lag, "\"sigma2\": ", "\"sigma2\": -1e-300, \"was\": "), diag},
      {edited(lag, "\"sigma2\": ", "\"sigma2\": -0.0, \"was\": "), "<no error>"},
      {edited(lag, "\"intercept\": ", "\"intercept\": null, \"was\": "), "serialization error: invalid type: null"},
      {edited(lag, "\"coefficients\": [", "\"coefficients\": [1e999, "), "serialization error: "},
      {edited(lag, "\"n_samples\": 36", "\"n_samples\": 35"), dims},
      {edited(lag, "\"fitted_values\": [", "\"fitted_values\": [1.0, "), dims},
      {spatial_regression_model_to_json(lag).substr(0, 200), "serialization error: "},
      {"[\"SpatialLag\", 1.0]", "serialization error: invalid length 2, expected struct SpatialRegressionModel with 10 "
                                "elements"},
  };
  for (const Case& c : cases) {
    const std::string got = load_error(c.text);
    EXPECT_TRUE(starts(got, c.expected)) << "got: " << got << "\nexpected: " << c.expected;
  }
  // Durbin without its coefficients fails the kind check, not the dimension check.
  SpatialRegressionModel bare = durbin;
  bare.durbin_coefficients.clear();
  EXPECT_EQ(error_of([&] { validate_spatial_regression_model(bare); }), kind);
  SpatialRegressionModel short_effects = lag;
  short_effects.diagnostics.total_effects->pop_back();
  EXPECT_EQ(error_of([&] { validate_spatial_regression_model(short_effects); }), diag);
  SpatialRegressionModel nan_rho = lag;
  nan_rho.rho = NAN;
  EXPECT_EQ(error_of([&] { validate_spatial_regression_model(nan_rho); }), numeric);
}

TEST(SpatialModelFile, StoredBackendIsResolvedAgainOnThisMachine) {
  SpatialRegressionModel m = fitted(SpatialModelKind::SpatialLag);
  m.backend = accel::BackendSelection{"metal", "metal", {"cpu", "metal"}};
  const SpatialRegressionModel back = spatial_regression_model_from_json(spatial_regression_model_to_json(m));
  const std::vector<std::string> here = accel::list_available_backends();
  if (std::find(here.begin(), here.end(), "metal") == here.end()) {
    EXPECT_EQ(back.backend.selected, "cpu");
    EXPECT_EQ(back.backend.available, here);
  }
  EXPECT_EQ(back.backend.requested, "metal");
}

TEST(SpatialModelFile, SaveRefusesWhatCouldNotBeReadBackAndKeepsTheOldFile) {
  const SpatialRegressionModel good = fitted(SpatialModelKind::SpatialLag);
  const std::string path = temp_path("refused.json");
  save_spatial_regression_model(good, path);
  SpatialRegressionModel bad = good;
  bad.fitted_values[3] = INFINITY;
  EXPECT_EQ(error_of([&] { save_spatial_regression_model(bad, path); }),
            "serialization error: cannot write `fitted_values` = inf: JSON has no form for a non-finite number, so the "
            "model file could not be read back");
  bad = good;
  bad.diagnostics.aic = NAN;
  EXPECT_EQ(error_of([&] { save_spatial_regression_model(bad, path); }).rfind(
                "serialization error: cannot write `diagnostics.aic` = NaN", 0),
            0u);
  bad = good;
  bad.diagnostics.n_samples = 3;
  EXPECT_EQ(error_of([&] { save_spatial_regression_model(bad, path); }),
            "serialization error: cannot write the model: serialized spatial regression model has inconsistent "
            "dimensions");
  EXPECT_EQ(load_spatial_regression_model(path), good);
  std::filesystem::remove(path);

  EXPECT_EQ(error_of([&] { load_spatial_regression_model(temp_path("missing/none.json")); }).rfind("io error: ", 0), 0u);
  EXPECT_EQ(error_of([&] { save_spatial_regression_model(good, temp_path("missing/none.json")); }).rfind("io error: ", 0),
            0u);
}

}  // namespace
}  // namespace vantrel::spatial_econ

#include "vantrel/spatial_econ/model.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "detail.hpp"
#include "vantrel/accel/selection_json.hpp"
#include "vantrel/json/enum.hpp"
#include "vantrel/json/error.hpp"
#include "vantrel/json/file.hpp"
#include "vantrel/json/record.hpp"
#include "vantrel/spatial_econ/error.hpp"

namespace vantrel::spatial_econ {

inline const auto& json_description(json::type_tag<SpatialModelKind>) {
  static const auto description = json::unit_enum<SpatialModelKind>(
      "SpatialModelKind", {{"Ols", SpatialModelKind::Ols},
                           {"SpatialLag", SpatialModelKind::SpatialLag},
                           {"SpatialError", SpatialModelKind::SpatialError},
                           {"SpatialDurbin", SpatialModelKind::SpatialDurbin},
                           {"SpatialTwoStageLeastSquares", SpatialModelKind::SpatialTwoStageLeastSquares}});
  return description;
}

inline const auto& json_description(json::type_tag<SpatialDiagnostics>) {
  using D = SpatialDiagnostics;
  static const auto description = json::record<D>(
      "SpatialDiagnostics", json::required("residual_morans_i", &D::residual_morans_i),
      json::optional("log_likelihood", &D::log_likelihood), json::optional("aic", &D::aic),
      json::optional("bic", &D::bic), json::optional("rho", &D::rho), json::optional("lambda", &D::lambda),
      json::required("sigma2", &D::sigma2), json::required("n_samples", &D::n_samples),
      json::required("n_features", &D::n_features), json::required("isolated_rows", &D::isolated_rows),
      json::optional("direct_effects", &D::direct_effects), json::optional("indirect_effects", &D::indirect_effects),
      json::optional("total_effects", &D::total_effects));
  return description;
}

inline const auto& json_description(json::type_tag<SpatialRegressionModel>) {
  using M = SpatialRegressionModel;
  static const auto description = json::record<M>(
      "SpatialRegressionModel", json::required("kind", &M::kind), json::required("intercept", &M::intercept),
      json::required("coefficients", &M::coefficients),
      json::required("durbin_coefficients", &M::durbin_coefficients), json::optional("rho", &M::rho),
      json::optional("lambda", &M::lambda), json::required("fitted_values", &M::fitted_values),
      json::required("residuals", &M::residuals), json::required("diagnostics", &M::diagnostics),
      json::defaulted("backend", &M::backend, default_spatial_model_backend()));
  return description;
}

std::string_view spatial_model_kind_name(SpatialModelKind kind) {
  return json_description(json::type_tag<SpatialModelKind>{}).name_of(kind);
}

accel::BackendSelection default_spatial_model_backend() { return detail::cpu_selection(); }

namespace {

bool finite(double v) { return std::isfinite(v); }
bool all_finite(const std::vector<double>& values) { return std::all_of(values.begin(), values.end(), finite); }
bool finite_if_present(const std::optional<double>& v) { return !v || std::isfinite(*v); }

bool effects_match(const std::optional<std::vector<double>>& effects, std::size_t p) {
  return effects && effects->size() == p && all_finite(*effects);
}

// JSON cannot carry a non-finite number: the writer would put null there, which the reader then
// takes for an absent value or refuses, so such a model is refused at save, naming the field.
class FiniteCheck {
 public:
  void number(double v, std::string_view field) const {
    if (std::isfinite(v)) return;
    throw SpatialEconError::serialization("cannot write `" + std::string(field) + "` = " + detail::plain_number(v) +
                                          ": JSON has no form for a non-finite number, so the model file could "
                                          "not be read back");
  }
  void number(const std::optional<double>& v, std::string_view field) const {
    if (v) number(*v, field);
  }
  void numbers(const std::vector<double>& values, std::string_view field) const {
    for (const double v : values) number(v, field);
  }
  void numbers(const std::optional<std::vector<double>>& values, std::string_view field) const {
    if (values) numbers(*values, field);
  }
};

void check_writable(const SpatialRegressionModel& m) {
  const FiniteCheck check;
  check.number(m.intercept, "intercept");
  check.numbers(m.coefficients, "coefficients");
  check.numbers(m.durbin_coefficients, "durbin_coefficients");
  check.number(m.rho, "rho");
  check.number(m.lambda, "lambda");
  check.numbers(m.fitted_values, "fitted_values");
  check.numbers(m.residuals, "residuals");
  const SpatialDiagnostics& d = m.diagnostics;
  check.number(d.residual_morans_i, "diagnostics.residual_morans_i");
  check.number(d.log_likelihood, "diagnostics.log_likelihood");
  check.number(d.aic, "diagnostics.aic");
  check.number(d.bic, "diagnostics.bic");
  check.number(d.rho, "diagnostics.rho");
  check.number(d.lambda, "diagnostics.lambda");
  check.number(d.sigma2, "diagnostics.sigma2");
  check.numbers(d.direct_effects, "diagnostics.direct_effects");
  check.numbers(d.indirect_effects, "diagnostics.indirect_effects");
  check.numbers(d.total_effects, "diagnostics.total_effects");
  // What the file holds must also pass the reader's own check.
  try {
    validate_spatial_regression_model(m);
  } catch (const SpatialEconError& error) {
    throw SpatialEconError::serialization("cannot write the model: " + error.message());
  }
}

template <class Call>
auto reading(Call&& call) {
  try {
    return std::forward<Call>(call)();
  } catch (const json::JsonError& error) {
    throw SpatialEconError::serialization(error.what());
  }
}

}  // namespace

void validate_spatial_regression_model(const SpatialRegressionModel& m) {
  const std::size_t p = m.coefficients.size();
  const SpatialDiagnostics& d = m.diagnostics;

  const bool numeric = !m.coefficients.empty() && finite(m.intercept) && all_finite(m.coefficients) &&
                       all_finite(m.durbin_coefficients) && all_finite(m.fitted_values) && all_finite(m.residuals) &&
                       finite_if_present(m.rho) && finite_if_present(m.lambda);
  if (!numeric) detail::fail("serialized spatial regression model contains invalid numeric state");

  const bool dimensions = !m.fitted_values.empty() && m.residuals.size() == m.fitted_values.size() &&
                          m.fitted_values.size() == d.n_samples && p == d.n_features &&
                          (m.durbin_coefficients.empty() || m.durbin_coefficients.size() == p);
  if (!dimensions) detail::fail("serialized spatial regression model has inconsistent dimensions");

  bool kind_matches = false;
  switch (m.kind) {
    case SpatialModelKind::Ols:
      kind_matches = !m.rho && !m.lambda && m.durbin_coefficients.empty();
      break;
    case SpatialModelKind::SpatialLag:
    case SpatialModelKind::SpatialTwoStageLeastSquares:
      kind_matches = m.rho && !m.lambda && m.durbin_coefficients.empty();
      break;
    case SpatialModelKind::SpatialError:
      kind_matches = m.lambda && !m.rho && m.durbin_coefficients.empty();
      break;
    case SpatialModelKind::SpatialDurbin:
      kind_matches = m.rho && !m.lambda && m.durbin_coefficients.size() == p;
      break;
  }
  if (!kind_matches) detail::fail("serialized spatial regression model kind does not match its parameters");

  bool diagnostics = d.rho == m.rho && d.lambda == m.lambda && finite(d.residual_morans_i) && finite(d.sigma2) &&
                     d.sigma2 >= 0.0;
  const bool likelihood_present = d.log_likelihood.has_value();
  if (m.kind == SpatialModelKind::SpatialTwoStageLeastSquares) {
    diagnostics = diagnostics && !d.log_likelihood && !d.aic && !d.bic;
  } else {
    diagnostics = diagnostics && likelihood_present && d.aic && d.bic;
  }
  diagnostics = diagnostics && finite_if_present(d.log_likelihood) && finite_if_present(d.aic) &&
                finite_if_present(d.bic);
  if (m.rho) {
    diagnostics = diagnostics && effects_match(d.direct_effects, p) && effects_match(d.indirect_effects, p) &&
                  effects_match(d.total_effects, p);
  } else {
    diagnostics = diagnostics && !d.direct_effects && !d.indirect_effects && !d.total_effects;
  }
  if (!diagnostics) detail::fail("serialized spatial regression model has inconsistent diagnostics");
}

std::string spatial_regression_model_to_json(const SpatialRegressionModel& model) {
  check_writable(model);
  return json::to_string_pretty(model);
}

SpatialRegressionModel spatial_regression_model_from_json(std::string_view text) {
  SpatialRegressionModel model = reading([&] { return json::from_text<SpatialRegressionModel>(text); });
  validate_spatial_regression_model(model);
  // The file does not choose a code path for a device this machine lacks.
  const std::vector<std::string> here = accel::list_available_backends();
  if (std::find(here.begin(), here.end(), model.backend.selected) == here.end()) {
    model.backend.selected = "cpu";
    model.backend.available = here;
  }
  return model;
}

void save_spatial_regression_model(const SpatialRegressionModel& model, const std::string& path) {
  const std::string text = spatial_regression_model_to_json(model);
  try {
    json::write_file_atomically(path, text);
  } catch (const json::FileError& error) {
    throw SpatialEconError::io(error.what());
  }
}

SpatialRegressionModel load_spatial_regression_model(const std::string& path) {
  std::string text;
  try {
    text = json::read_file(path);
  } catch (const json::FileError& error) {
    throw SpatialEconError::io(error.what());
  }
  return spatial_regression_model_from_json(text);
}

std::string spatial_diagnostics_json(const SpatialRegressionModel& model) {
  return json::to_string(model.diagnostics);
}

}  // namespace vantrel::spatial_econ

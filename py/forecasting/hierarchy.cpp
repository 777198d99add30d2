// forecast_hierarchy_reconcile_value: base forecasts of a hierarchy of series made coherent by one of
// six reconciliation methods, with the compute backend that was asked for and the one that ran.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/forecasting/hierarchy.hpp>
#include <vantrel/forecasting/reconciliation.hpp>
#include <vantrel/json/writer.hpp>

#include "forecasting/conversions.h"
#include "forecasting/forecasting.h"
#include "frame/frame.h"

namespace vantrel::py::forecasting {
namespace {

namespace engine = ::vantrel::forecasting;
using Matrix = std::vector<std::vector<double>>;

// The method the text names, with the argument it needs.
engine::ReconciliationMethod reconciliation_method(const std::string& method, std::optional<std::vector<double>> variances,
                                                   std::optional<Matrix> residuals, double shrinkage,
                                                   std::optional<std::uint64_t> level) {
  if (method == "ols") return engine::OlsReconciliation{};
  if (method == "wls") {
    if (!variances) throw value_error_from_literal("wls reconciliation requires variances");
    return engine::WlsReconciliation{std::move(*variances)};
  }
  if (method == "mint" || method == "min_trace") {
    if (!residuals) throw value_error_from_literal("min_trace reconciliation requires residuals");
    return engine::MinTraceReconciliation{std::move(*residuals), shrinkage};
  }
  if (method == "top_down") return engine::TopDownReconciliation{};
  if (method == "bottom_up") return engine::BottomUpReconciliation{};
  if (method == "middle_out") {
    if (!level) throw value_error_from_literal("middle_out reconciliation requires level");
    return engine::MiddleOutReconciliation{*level};
  }
  throw value_error_from_string("unsupported reconciliation method " + method);
}

std::string reconcile(std::vector<Tuple<std::string, std::optional<std::string>>> hierarchy, Matrix base_forecasts,
                      std::string method, std::optional<std::vector<double>> variances,
                      std::optional<Matrix> residuals, double shrinkage, std::optional<std::uint64_t> level,
                      std::optional<std::string> backend) {
  std::vector<engine::HierarchyNode> nodes;
  nodes.reserve(hierarchy.size());
  for (auto& node : hierarchy) nodes.push_back(engine::HierarchyNode{std::move(node.get<0>()), std::move(node.get<1>())});
  // A bad hierarchy is reported before a bad method name.
  engine::ForecastHierarchy built = engine::build_forecast_hierarchy(std::move(nodes));
  engine::ReconciliationMethod chosen =
      reconciliation_method(method, std::move(variances), std::move(residuals), shrinkage, level);
  return without_gil([&] {
    std::optional<std::string_view> requested;
    if (backend) requested = *backend;
    const engine::HierarchicalReconciler reconciler(std::move(built), std::move(chosen), requested);
    const Matrix values = reconciler.reconcile(base_forecasts);
    std::string text;
    json::Writer writer(text);
    writer.begin_object();
    writer.key("backend_requested");
    writer.write_string(reconciler.backend().requested);
    writer.key("backend_selected");
    writer.write_string(reconciler.backend().selected);
    writer.key("values");
    writer.begin_array();
    for (const std::vector<double>& row : values) {
      writer.begin_array();
      for (double value : row) writer.write_double(value);
      writer.end_array();
    }
    writer.end_array();
    writer.end_object();
    return text;
  });
}

const Function<&reconcile> reconcile_function(
    "forecast_hierarchy_reconcile_value",
    {arg("hierarchy"), arg("base_forecasts"), arg("method") = "bottom_up", arg("variances") = none,
     arg("residuals") = none, arg("shrinkage") = 0.5, arg("level") = none, arg("backend") = none});

}  // namespace

const FunctionDef& forecast_hierarchy_reconcile_value = reconcile_function;

}  // namespace vantrel::py::forecasting

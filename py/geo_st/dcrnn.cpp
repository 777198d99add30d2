// DCRNNForecaster: the diffusion-convolutional recurrent baseline, with its hold-out backtest.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <vantrel/geo_st/dcrnn.hpp>
#include <vantrel/geo_st/graph_artifacts.hpp>

#include "geo_st/geo_st.h"
#include "geo_st/model_methods.h"

namespace vantrel::py::geo_st {
namespace dcrnn_binding {
namespace {

namespace gs = vantrel::geo_st;
using M = gs::DcrnnForecaster;

M make_dcrnn(std::uint64_t diffusion_steps, std::uint64_t hidden_size, std::uint64_t epochs, double learning_rate,
             double teacher_forcing_start, double teacher_forcing_end, double ridge,
             std::optional<std::string> backend) {
  gs::ComputeBackendSelection selection = resolve_backend(backend, gs::dcrnn_operations);
  return gs::new_dcrnn_forecaster(gs::DcrnnConfig{diffusion_steps, hidden_size, epochs, learning_rate,
                                                  teacher_forcing_start, teacher_forcing_end, ridge,
                                                  std::move(selection)});
}

// A fresh model of this one's configuration, fitted on the first train_size rows and scored on
// the rows after them; this model is only read, so an unfitted one can be backtested.
std::string backtest(const M& model, const gs::GraphTemporalFrame& frame, std::uint64_t train_size) {
  gs::DcrnnBacktestReport report = without_gil([&] { return gs::backtest_dcrnn(model, frame, train_size); });
  return gs::dcrnn_backtest_report_json(report);
}

const Class<M> dcrnn_class =
    Class<M>("DCRNNForecaster")
        .subclassable()
        .constructor<&make_dcrnn>({arg("diffusion_steps") = 2, arg("hidden_size") = 8, arg("epochs") = 160,
                                   arg("learning_rate") = 0.03, arg("teacher_forcing_start") = 1.0,
                                   arg("teacher_forcing_end") = 0.2, arg("ridge") = 0.0001, arg("backend") = none})
        .method<&fit<M, &gs::fit_dcrnn>>("fit", {arg("frame")})
        .method<&predict<M, &gs::predict_dcrnn>>("predict", {arg("horizon")})
        .method<&backtest>("backtest", {arg("frame"), arg("train_size")})
        .method<&save<M, &gs::save_dcrnn_forecaster>>("save", {arg("path")})
        .class_method<&load<M, &gs::load_dcrnn_forecaster>>("load", {arg("path")})
        .method<&gs::write_dcrnn_forecaster_json>("to_json")
        .method<&backend<M>>("backend")
        .class_method<&from_json<M, &gs::read_dcrnn_forecaster_json>>("from_json", {arg("value")});

}  // namespace
}  // namespace dcrnn_binding

const ClassDef& dcrnn_forecaster = dcrnn_binding::dcrnn_class;

}  // namespace vantrel::py::geo_st
